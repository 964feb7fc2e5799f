// Which of the status bar's middle fields fit: the first n whose widths, with 16-px gaps, fit the
// bar, the last of them allowed down to 32 px (it takes the room left and ends in an ellipsis).
export const FIELD_GAP = 16
export const MIN_LAST_FIELD = 32

export interface Fit {
  /** How many fields are shown. */
  count: number
  /** The room the last shown field gets (px); it is cut with an ellipsis when below its width. */
  lastWidth: number
}

export function fitFields(widths: number[], available: number): Fit {
  let used = 0
  let best: Fit = { count: 0, lastWidth: 0 }
  for (let n = 1; n <= widths.length; n++) {
    const before = used + (n > 1 ? FIELD_GAP : 0)
    const room = available - before
    if (room < Math.min(widths[n - 1], MIN_LAST_FIELD)) break
    best = { count: n, lastWidth: Math.min(widths[n - 1], room) }
    used = before + widths[n - 1]
  }
  if (best.count > 0) best.lastWidth = Math.max(0, available - (fieldsWidth(widths, best.count - 1) + (best.count > 1 ? FIELD_GAP : 0)))
  return best
}

const fieldsWidth = (widths: number[], n: number) => widths.slice(0, n).reduce((a, w) => a + w, 0) + Math.max(0, n - 1) * FIELD_GAP
