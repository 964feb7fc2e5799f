// Where the grid puts its tiles: the size profiles of the size slider, the fixed rows of cards
// and squares, the boxes of justified rows and masonry columns, and up/down moves between tiles.
import { aspectOf, justifiedLayout, masonryLayout, type Box } from '../layout/layout'

export const GridStyle = { CARDS: 0, SQUARES: 1, JUSTIFIED: 2, MASONRY: 3 } as const

const PROFILES: Record<number, [number, number]> = { 256: [60, 180], 512: [120, 360], 1024: [240, 720] }
export const sizeProfile = (thumbnailSize: number): [number, number] => PROFILES[thumbnailSize] ?? PROFILES[512]

export function gridSizeFor(thumbnailSize: number, sizePosition: number): number {
  const [min, max] = sizeProfile(thumbnailSize)
  const p = Math.min(1, Math.max(0, Number(sizePosition) || 0))
  return Math.round(min + p * (max - min))
}

export function sizePositionFor(thumbnailSize: number, size: number): number {
  const [min, max] = sizeProfile(thumbnailSize)
  const clamped = Math.min(max, Math.max(min, size))
  return (clamped - min) / (max - min)
}

export interface RowGeometry {
  columns: number
  tileWidth: number
  rowHeight: number
}

/** Cards and squares: fixed rows, so a tile's place is arithmetic and 100,000 files cost nothing. */
export function rowGeometry(style: number, width: number, size: number, labels: { primary: boolean; secondary: boolean }, scale = 1): RowGeometry {
  if (style === GridStyle.SQUARES) {
    const columns = Math.max(1, Math.floor(width / size))
    const tileWidth = width / columns
    return { columns, tileWidth, rowHeight: tileWidth + 4 }
  }
  // As many cards as fit at their own width, then the width that is left shared among them:
  // otherwise up to a card's width stayed an empty band at the right of the grid.
  const columns = Math.max(1, Math.floor(width / (size + 20)))
  const tileWidth = Math.max(size + 20, width / columns)
  // The labels' lines grow with the interface scale (their text and line heights are in rem), the
  // picture does not: rows sized for scale 1 clipped the names at the larger scales.
  const primary = labels.primary ? 22 * scale - 4 : 0
  const secondary = labels.secondary ? 16 * scale : 0
  return { columns, tileWidth, rowHeight: Math.ceil(size + 20 + primary + secondary) }
}

export const usesBoxes = (style: number) => style === GridStyle.JUSTIFIED || style === GridStyle.MASONRY

/** Justified rows or masonry columns for the files' shapes (placeholders count as squares). */
export function boxLayout(style: number, files: { width?: number | null; height?: number | null; rotate?: number | null }[], width: number, size: number) {
  const ratios = files.map((f) => aspectOf(f))
  return style === GridStyle.MASONRY ? masonryLayout(ratios, width, size, 0) : justifiedLayout(ratios, width, size, 0)
}

/** The first box whose bottom is below `top` (boxes of justified rows are in reading order). */
export function firstBoxBelow(boxes: Box[], top: number): number {
  let lo = 0
  let hi = boxes.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (boxes[mid].y + boxes[mid].height <= top) lo = mid + 1
    else hi = mid
  }
  return lo
}

/**
 * Up or down from a tile among explicit boxes: the boxes more than 1 px above or below whose
 * vertical distance is nearest the target (0 for a step, the visible height for a page), within
 * 5 px of the best, and of those the one whose centre is horizontally nearest.
 */
export function nextBoxIndex(boxes: Box[], index: number, direction: 'up' | 'down', target = 0): number {
  const cur = boxes[index]
  if (!cur) return index
  const cx = cur.x + cur.width / 2
  const candidates: { i: number; d: number; dx: number }[] = []
  boxes.forEach((b, i) => {
    if (i === index) return
    const d = direction === 'down' ? b.y - (cur.y + cur.height) : cur.y - (b.y + b.height)
    const below = direction === 'down' ? b.y > cur.y + 1 : b.y + b.height < cur.y + cur.height - 1
    if (!below || d < -1) return
    candidates.push({ i, d: Math.abs(Math.max(0, d) - target), dx: Math.abs(b.x + b.width / 2 - cx) })
  })
  if (candidates.length === 0) return index
  const best = Math.min(...candidates.map((c) => c.d))
  const near = candidates.filter((c) => c.d <= best + 5)
  near.sort((a, b) => a.dx - b.dx || a.i - b.i)
  return near[0].i
}

/** Up or down in fixed rows: one row, or a page of whole rows. */
export function nextRowIndex(index: number, direction: 'up' | 'down', columns: number, total: number, rows = 1): number {
  const step = columns * Math.max(1, rows)
  const next = direction === 'down' ? index + step : index - step
  if (next < 0) return index < columns ? index : index % columns
  if (next >= total) return Math.min(total - 1, index)
  return next
}

export const GROUP_HEADER_HEIGHT = 40

/**
 * A grouped list: a header spanning the width for each group, its items laid out below it in the
 * grid's style. `shapes(i)` gives the shape of row i (a file, or nothing for a placeholder).
 */
export function groupedLayout(
  style: number,
  rowCount: number,
  groups: { rowIndex: number; count: number }[],
  shapes: (i: number) => { width?: number | null; height?: number | null; rotate?: number | null },
  width: number,
  size: number,
  labels: { primary: boolean; secondary: boolean },
  headerHeight: number,
  scale = 1,
): { boxes: Box[]; height: number } {
  const boxes: Box[] = new Array(rowCount)
  let y = 0
  const sorted = [...groups].sort((a, b) => a.rowIndex - b.rowIndex)
  for (const g of sorted) {
    if (g.rowIndex >= rowCount) continue
    boxes[g.rowIndex] = { x: 0, y, width, height: headerHeight }
    y += headerHeight
    const first = g.rowIndex + 1
    const n = Math.max(0, Math.min(g.count, rowCount - first))
    if (usesBoxes(style)) {
      const l = boxLayout(style, Array.from({ length: n }, (_, k) => shapes(first + k)), width, size)
      l.boxes.forEach((b, k) => (boxes[first + k] = { ...b, y: b.y + y }))
      y += l.height
    } else {
      const r = rowGeometry(style, width, size, labels, scale)
      for (let k = 0; k < n; k++) {
        boxes[first + k] = { x: (k % r.columns) * r.tileWidth, y: y + Math.floor(k / r.columns) * r.rowHeight, width: r.tileWidth, height: r.rowHeight }
      }
      y += Math.ceil(n / r.columns) * r.rowHeight
    }
  }
  for (let i = 0; i < rowCount; i++) if (!boxes[i]) boxes[i] = { x: 0, y, width: 0, height: 0 }
  return { boxes, height: y }
}
