// Where an image is in focus, from its navigator-sized copy: the picture is cut into about 16
// cells along its longer side, and a cell counts as sharp when its gradients are strong enough
// on average and often enough. Only fully opaque pixels away from the border count, so a
// transparent background or the frame of the copy never looks like an edge.

export const ANALYSIS_SIDE = 512
export const CELLS_LONG_SIDE = 16
export const MIN_MEAN_ENERGY = 64
export const STRONG_ENERGY = 400
export const MIN_STRONG_SHARE = 0.03

export interface Pixels {
  width: number
  height: number
  /** RGBA, 4 bytes a pixel, rows top to bottom. */
  data: Uint8ClampedArray | Uint8Array
}

export interface CellStats {
  sum: number
  count: number
  strong: number
}

export interface SharpnessMap {
  cols: number
  rows: number
  /** Per cell, row by row: whether it is sharp, and the intensity it is drawn with. */
  sharp: boolean[]
  intensity: number[]
}

export function gridSize(width: number, height: number): { cols: number; rows: number } {
  const longer = Math.max(width, height, 1)
  return {
    cols: Math.max(1, Math.round((CELLS_LONG_SIDE * width) / longer)),
    rows: Math.max(1, Math.round((CELLS_LONG_SIDE * height) / longer)),
  }
}

/** A cell is sharp when its mean gradient energy and its share of strong edges are both high enough. */
export function isSharpCell(c: CellStats): boolean {
  return c.count > 0 && c.sum / c.count >= MIN_MEAN_ENERGY && c.strong >= MIN_STRONG_SHARE * c.count
}

/** The intensity of one cell given the largest mean of the image, 0 when it is not sharp. */
export function cellIntensity(c: CellStats, largestMean: number): number {
  if (!isSharpCell(c)) return 0
  const m = c.sum / c.count
  const rel = largestMean > 0 ? m / largestMean : 1
  return ((m - MIN_MEAN_ENERGY) / (m + 100)) * (0.75 + 0.25 * rel)
}

/** Gradient energy per cell. */
export function cellStats(px: Pixels): { cols: number; rows: number; cells: CellStats[] } {
  const { width: w, height: h, data } = px
  const { cols, rows } = gridSize(w, h)
  const cells: CellStats[] = Array.from({ length: cols * rows }, () => ({ sum: 0, count: 0, strong: 0 }))
  if (w < 5 || h < 5) return { cols, rows, cells }
  const lum = new Float32Array(w * h)
  for (let i = 0, p = 0; i < w * h; i++, p += 4) {
    lum[i] = ((0.2126 * data[p] + 0.7152 * data[p + 1] + 0.0722 * data[p + 2]) * data[p + 3]) / 255
  }
  // 1 2 1 / 2 4 2 / 1 2 1 over 16, the border repeated.
  const smooth = new Float32Array(w * h)
  for (let y = 0; y < h; y++) {
    const ym = Math.max(0, y - 1) * w
    const y0 = y * w
    const yp = Math.min(h - 1, y + 1) * w
    for (let x = 0; x < w; x++) {
      const xm = Math.max(0, x - 1)
      const xp = Math.min(w - 1, x + 1)
      smooth[y0 + x] =
        (lum[ym + xm] + 2 * lum[ym + x] + lum[ym + xp] + 2 * lum[y0 + xm] + 4 * lum[y0 + x] + 2 * lum[y0 + xp] +
          lum[yp + xm] + 2 * lum[yp + x] + lum[yp + xp]) / 16
    }
  }
  for (let y = 2; y < h - 2; y++) {
    const row = Math.min(rows - 1, Math.floor((y * rows) / h))
    for (let x = 2; x < w - 2; x++) {
      if (data[(y * w + x) * 4 + 3] !== 255) continue
      const s = (dx: number, dy: number) => smooth[(y + dy) * w + x + dx]
      const gx = (s(1, -1) + 2 * s(1, 0) + s(1, 1) - s(-1, -1) - 2 * s(-1, 0) - s(-1, 1)) / 8
      const gy = (s(-1, 1) + 2 * s(0, 1) + s(1, 1) - s(-1, -1) - 2 * s(0, -1) - s(1, -1)) / 8
      const e = gx * gx + gy * gy
      const c = cells[row * cols + Math.min(cols - 1, Math.floor((x * cols) / w))]
      c.sum += e
      c.count++
      if (e >= STRONG_ENERGY) c.strong++
    }
  }
  return { cols, rows, cells }
}

export function analyseSharpness(px: Pixels): SharpnessMap {
  const { cols, rows, cells } = cellStats(px)
  let largest = 0
  for (const c of cells) if (c.count > 0) largest = Math.max(largest, c.sum / c.count)
  return { cols, rows, sharp: cells.map(isSharpCell), intensity: cells.map((c) => cellIntensity(c, largest)) }
}

/** One outline segment in cell units: from (x1, y1) to (x2, y2), drawn with this opacity. */
export interface Segment {
  x1: number
  y1: number
  x2: number
  y2: number
  opacity: number
}

/** The outlines of the sharp cells; an edge two sharp cells share is one segment, the stronger one's. */
export function outlineSegments(map: SharpnessMap): Segment[] {
  const edges = new Map<string, Segment>()
  const put = (key: string, s: Omit<Segment, 'opacity'>, opacity: number) => {
    const had = edges.get(key)
    if (!had || had.opacity < opacity) edges.set(key, { ...s, opacity })
  }
  for (let r = 0; r < map.rows; r++) {
    for (let c = 0; c < map.cols; c++) {
      if (!map.sharp[r * map.cols + c]) continue
      const o = Math.min(1, map.intensity[r * map.cols + c] * 0.85)
      put(`h${r},${c}`, { x1: c, y1: r, x2: c + 1, y2: r }, o)
      put(`h${r + 1},${c}`, { x1: c, y1: r + 1, x2: c + 1, y2: r + 1 }, o)
      put(`v${r},${c}`, { x1: c, y1: r, x2: c, y2: r + 1 }, o)
      put(`v${r},${c + 1}`, { x1: c + 1, y1: r, x2: c + 1, y2: r + 1 }, o)
    }
  }
  return [...edges.values()]
}

/** A line position snapped to the middle of a device pixel, so a 1-px line stays crisp. */
export const snapHalf = (v: number) => Math.round(v - 0.5) + 0.5

/** The size the navigator image is analysed at: the longer side at most 512 px. */
export function analysisSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height)
  if (longer <= ANALYSIS_SIDE || longer <= 0) return { width: Math.max(1, width), height: Math.max(1, height) }
  const k = ANALYSIS_SIDE / longer
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) }
}
