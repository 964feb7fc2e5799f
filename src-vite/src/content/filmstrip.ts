// The filmstrip's geometry: one line of tiles beside the preview. Placed above or below the
// preview (positions 0 and 1) the strip runs sideways and its tiles are the grid size high; beside
// it (2 and 3) the strip runs down and its tiles are the strip's width wide. Justified and masonry
// tiles (styles 2 and 3) keep the picture's ratio along the strip; cards and squares are square.
import { GridStyle } from './gridLayout'
import { isPlaceholder, type Slot } from './paging'
import type { Box } from '../layout/layout'

/** The space between a tile and the next, and between the tiles and the strip's edges. */
export const STRIP_GAP = 4

/** Where the preview sits: above the strip (0), below it (1), or beside it (2, 3). */
export function stripRunsSideways(previewPosition: number): boolean {
  return previewPosition !== 2 && previewPosition !== 3
}

/** A picture's width over its height as shown (a quarter turn swaps them), kept within 1:4 and 4:1. */
export function shownRatio(f: Slot | null | undefined): number {
  if (!f || isPlaceholder(f)) return 1
  const w = Number((f as any).width) || 0
  const h = Number((f as any).height) || 0
  if (w <= 0 || h <= 0) return 1
  const turn = ((Number((f as any).rotate) || 0) % 360 + 360) % 360
  const r = turn === 90 || turn === 270 ? h / w : w / h
  return Math.min(4, Math.max(0.25, r))
}

export interface StripLayout {
  sideways: boolean
  /** Where each tile starts along the strip, and its length along it. */
  starts: Float64Array
  lengths: Float64Array
  /** The tiles' size across the strip. */
  across: number
  /** The strip's whole length. */
  length: number
}

/**
 * Lays the tiles out along the strip. `gridSize` is the tile size of a sideways strip; `thickness`
 * the strip's size across (its height sideways, its width downwards). A sideways tile is never
 * taller than the strip leaves room for.
 */
export function stripLayout(style: number, files: readonly Slot[], previewPosition: number, gridSize: number, thickness: number): StripLayout {
  const sideways = stripRunsSideways(previewPosition)
  const room = Math.max(16, thickness - 2 * STRIP_GAP)
  const across = sideways ? Math.min(Math.max(16, gridSize), room) : room
  const keepsRatio = style === GridStyle.JUSTIFIED || style === GridStyle.MASONRY
  const n = files.length
  const starts = new Float64Array(n)
  const lengths = new Float64Array(n)
  let at = STRIP_GAP
  for (let i = 0; i < n; i++) {
    const r = keepsRatio ? shownRatio(files[i]) : 1
    const len = sideways ? across * r : across / r
    starts[i] = at
    lengths[i] = len
    at += len + STRIP_GAP
  }
  return { sideways, starts, lengths, across, length: n > 0 ? at : 0 }
}

/** The tile of index i as a box in the strip's own coordinates. */
export function stripBox(l: StripLayout, i: number): Box {
  const start = l.starts[i] ?? 0
  const len = l.lengths[i] ?? 0
  return l.sideways
    ? { x: start, y: STRIP_GAP, width: len, height: l.across }
    : { x: STRIP_GAP, y: start, width: l.across, height: len }
}

/** [first, last] indexes of the tiles that meet [from, to] along the strip. */
export function stripIndexesIn(l: StripLayout, from: number, to: number): [number, number] {
  const n = l.starts.length
  if (n === 0 || to <= from) return [0, -1]
  // The last tile that starts at or before `from`, then on while tiles start before `to`.
  let lo = 0
  let hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (l.starts[mid] <= from) lo = mid
    else hi = mid - 1
  }
  let first = lo
  if (l.starts[first] + l.lengths[first] < from && first + 1 < n) first++
  let last = first
  while (last + 1 < n && l.starts[last + 1] < to) last++
  return [first, last]
}

/** The scroll offset that puts tile i in the middle of a view `view` long. */
export function stripCentreOffset(l: StripLayout, i: number, view: number): number {
  if (i < 0 || i >= l.starts.length) return 0
  const max = Math.max(0, l.length - view)
  return Math.min(max, Math.max(0, l.starts[i] + l.lengths[i] / 2 - view / 2))
}

/**
 * How far a wheel turn scrolls a sideways strip: a vertical wheel moves it sideways (lines and
 * pages in pixels); a sideways wheel, or a strip that runs downwards, scrolls by itself (null).
 */
export function stripWheelShift(e: { deltaX: number; deltaY: number; deltaMode: number }, sideways: boolean, view: number): number | null {
  if (!sideways || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return null
  const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? Math.max(1, view) : 1
  return e.deltaY * unit
}
