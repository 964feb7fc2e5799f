// The scroll bar's arithmetic: its thumb, the position a click or drag means, and the marks of
// the time line. A list that fits on one page has nothing to scroll: the whole track is thumb.

export const MIN_THUMB_PX = 30

/** The largest first visible position. */
export const maxPosition = (total: number, pageSize: number) => Math.max(0, total - pageSize)

export const clampPosition = (v: number, total: number, pageSize: number) =>
  Math.min(maxPosition(total, pageSize), Math.max(0, Math.round(Number(v) || 0)))

export function thumbHeight(track: number, total: number, pageSize: number): number {
  if (total <= 0 || pageSize >= total) return track
  return Math.min(track, Math.max(MIN_THUMB_PX, (track * pageSize) / total))
}

export function thumbTop(track: number, total: number, pageSize: number, position: number): number {
  const max = maxPosition(total, pageSize)
  if (max === 0) return 0
  const free = track - thumbHeight(track, total, pageSize)
  return (clampPosition(position, total, pageSize) / max) * free
}

/** The position for a thumb whose top is at `top` within the track. */
export function positionAt(track: number, total: number, pageSize: number, top: number): number {
  const max = maxPosition(total, pageSize)
  const free = track - thumbHeight(track, total, pageSize)
  if (max === 0 || free <= 0) return 0
  return clampPosition((Math.min(free, Math.max(0, top)) / free) * max, total, pageSize)
}

export interface TimeLineEntry {
  year: number
  month: number
  position: number
}
export interface Mark {
  top: number
  label: string
  kind: 'year' | 'month' | 'group'
  position: number
  showLabel: boolean
}

/** Year and month marks of a time line, with the 12 px and 5 px spacing rules. */
export function timeLineMarks(entries: TimeLineEntry[], total: number, track: number): Mark[] {
  if (total <= 0) return []
  const marks: Mark[] = []
  let lastYear: number | null = null
  let lastMonthKey = ''
  let lastYearLabelTop = -Infinity
  let lastTickTop = -Infinity
  for (const e of entries) {
    const top = (e.position / total) * track
    if (e.year !== lastYear) {
      lastYear = e.year
      const show = top - lastYearLabelTop >= 12
      if (show) lastYearLabelTop = top
      marks.push({ top, label: String(e.year), kind: 'year', position: e.position, showLabel: show })
      lastMonthKey = `${e.year}-${e.month}`
      lastTickTop = top
      continue
    }
    const key = `${e.year}-${e.month}`
    if (key === lastMonthKey) continue
    lastMonthKey = key
    if (top - lastTickTop < 5) continue
    lastTickTop = top
    marks.push({ top, label: String(e.month).padStart(2, '0'), kind: 'month', position: e.position, showLabel: top - lastYearLabelTop >= 12 })
  }
  // A month label also gives way to the year label that follows it.
  for (let i = 0; i < marks.length; i++) {
    if (marks[i].kind !== 'month' || !marks[i].showLabel) continue
    const next = marks.slice(i + 1).find((m) => m.kind === 'year' && m.showLabel)
    if (next && next.top - marks[i].top < 12) marks[i].showLabel = false
  }
  return marks
}

/** One tick per group, at least 2 px apart. */
export function groupMarks(groups: { label: string; position: number }[], total: number, track: number): Mark[] {
  const out: Mark[] = []
  let last = -Infinity
  for (const g of groups) {
    const top = total > 0 ? (g.position / total) * track : 0
    if (top - last < 2) continue
    last = top
    out.push({ top, label: g.label, kind: 'group', position: g.position, showLabel: false })
  }
  return out
}

/** The scroll offset of a position: fraction × (content height + bars − visible height). */
export function scrollOffsetFor(position: number, total: number, pageSize: number, contentHeight: number, visibleHeight: number, statusBar: boolean): number {
  const max = maxPosition(total, pageSize)
  if (max === 0) return 0
  const room = contentHeight + 48 + (statusBar ? 32 : 4) - visibleHeight
  return Math.max(0, (clampPosition(position, total, pageSize) / max) * room)
}
