// The five collage layouts. Everything is in page-relative units: the page is 1 wide and
// `a` (height / width) high, so spacing, border and every size are fractions of the page width.
// The back end renders the page from these rectangles (params.ts turns y and h into fractions
// of the page height), so the preview and the saved file agree to the pixel.

export type LayoutMode = 'card' | 'grid' | 'mosaic' | 'masonry' | 'pile'
export const LAYOUT_MODES: readonly LayoutMode[] = ['card', 'grid', 'mosaic', 'masonry', 'pile']

export interface LayoutFile {
  fileId: number
  /** width / height as shown (see `aspectRatio`). */
  ratio: number
}

export interface LayoutItem {
  fileId: number
  x: number
  y: number
  w: number
  h: number
  /** Degrees, clockwise, about the item's centre. */
  rotation: number
  border: number
}

export interface LayoutOptions {
  /** Page height / page width. */
  aspect: number
  /** Spacing as a fraction of the page width. */
  spacing: number
  /** Border as a fraction of the page width (0 when borders are off). */
  border: number
  /** Pile only: the largest free rotation in degrees. */
  maxRotation: number
  /** Pile only: the seed of its generator. */
  seed: number
}

/** A file's shown aspect ratio: a missing side counts as 100; quarter turns swap the sides. */
export function aspectRatio(f: { width?: number | null; height?: number | null; rotate?: number | null }): number {
  const w = Number(f.width) > 0 ? Number(f.width) : 100
  const h = Number(f.height) > 0 ? Number(f.height) : 100
  const turn = ((Math.round(Number(f.rotate) || 0) % 360) + 360) % 360
  return turn === 90 || turn === 270 ? h / w : w / h
}

/** The mulberry32 generator: numbers in [0, 1), the 32-bit state growing by 0x6D2B79F5 a call. */
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0
  return () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const framedBorder = (b: number, w: number, h: number) => Math.min(b, w / 4, h / 4)

// ---- tile grid ("card", "grid") ----------------------------------------------------------------

export interface GridChoice {
  cols: number
  rows: number
  cellW: number
  cellH: number
  score: number
}

/** The column count whose cells are the most square, with 0.01 for each empty cell; ties to the first. */
export function chooseGrid(n: number, aspect: number, s: number): GridChoice | null {
  let best: GridChoice | null = null
  for (let c = 1; c <= n; c++) {
    const r = Math.ceil(n / c)
    const cellW = (1 - (c + 1) * s) / c
    const cellH = (aspect - (r + 1) * s) / r
    if (!(cellW > 0) || !(cellH > 0)) continue
    const score = Math.abs(Math.log(cellW / cellH)) + (r * c - n) * 0.01
    if (!best || score < best.score) best = { cols: c, rows: r, cellW, cellH, score }
  }
  return best
}

export function gridLayout(files: LayoutFile[], o: LayoutOptions): LayoutItem[] {
  const n = files.length
  const g = chooseGrid(n, o.aspect, o.spacing)
  if (!g) return []
  const s = o.spacing
  const lastRow = g.rows - 1
  const inLast = n - lastRow * g.cols
  return files.map((f, i) => {
    const row = Math.floor(i / g.cols)
    const col = i % g.cols
    // The last row, when short, is centred.
    const shift = row === lastRow ? ((g.cols - inLast) * (g.cellW + s)) / 2 : 0
    return {
      fileId: f.fileId,
      x: s + col * (g.cellW + s) + shift,
      y: s + row * (g.cellH + s),
      w: g.cellW,
      h: g.cellH,
      rotation: 0,
      border: framedBorder(o.border, g.cellW, g.cellH),
    }
  })
}

// ---- justified rows ("mosaic") -----------------------------------------------------------------

/** The files split in order into at most k rows by their cumulative aspect ratio; empty rows dropped. */
export function splitRows(files: LayoutFile[], k: number): LayoutFile[][] {
  const total = files.reduce((sum, f) => sum + f.ratio, 0)
  const rows: LayoutFile[][] = Array.from({ length: k }, () => [])
  let before = 0
  for (const f of files) {
    const at = Math.min(k - 1, Math.floor((before + f.ratio / 2) / (total / k)))
    rows[Math.max(0, at)].push(f)
    before += f.ratio
  }
  return rows.filter((r) => r.length > 0)
}

export function justifiedLayout(files: LayoutFile[], o: LayoutOptions): LayoutItem[] {
  const s = o.spacing
  let best: { rows: LayoutFile[][]; heights: number[]; distortion: number } | null = null
  for (let k = 1; k <= files.length; k++) {
    const rows = splitRows(files, k)
    const heights = rows.map((r) => (1 - (r.length + 1) * s) / r.reduce((sum, f) => sum + f.ratio, 0))
    const available = o.aspect - (rows.length + 1) * s
    const natural = heights.reduce((sum, h) => sum + h, 0)
    if (!(available > 0) || heights.some((h) => !(h > 0))) continue
    const distortion = Math.abs(Math.log(available / natural))
    if (!best || distortion < best.distortion) best = { rows, heights: heights.map((h) => (h * available) / natural), distortion }
  }
  if (!best) return gridLayout(files, o)
  const out: LayoutItem[] = []
  let y = s
  best.rows.forEach((row, i) => {
    const h = best!.heights[i]
    const sum = row.reduce((acc, f) => acc + f.ratio, 0)
    let x = s
    for (const f of row) {
      const w = ((1 - (row.length + 1) * s) * f.ratio) / sum
      out.push({ fileId: f.fileId, x, y, w, h, rotation: 0, border: framedBorder(o.border, w, h) })
      x += w + s
    }
    y += h + s
  })
  return out
}

// ---- masonry columns ---------------------------------------------------------------------------

export function masonryLayout(files: LayoutFile[], o: LayoutOptions): LayoutItem[] {
  const s = o.spacing
  const usable = 1 - 2 * s
  let best: { items: LayoutItem[]; scale: number; width: number; height: number } | null = null
  // More columns than files only leaves columns empty (and, without spacing, would never end).
  for (let cols = 1; cols <= Math.max(1, files.length) && usable > (cols - 1) * s; cols++) {
    const colW = (usable - (cols - 1) * s) / cols
    const heights = new Array<number>(cols).fill(0)
    const items: LayoutItem[] = []
    for (const f of files) {
      let c = 0
      for (let k = 1; k < cols; k++) if (heights[k] < heights[c]) c = k
      const h = colW / f.ratio
      const y = heights[c] > 0 ? heights[c] + s : 0
      items.push({ fileId: f.fileId, x: c * (colW + s), y, w: colW, h, rotation: 0, border: 0 })
      heights[c] = y + h
    }
    const height = Math.max(...heights)
    const scale = Math.min(1, (o.aspect - 2 * s) / height)
    if (!best || scale > best.scale) best = { items, scale, width: usable, height }
  }
  if (!best) return []
  const { items, scale, width, height } = best
  const left = (1 - width * scale) / 2
  const top = (o.aspect - height * scale) / 2
  return items.map((it) => {
    const w = it.w * scale
    const h = it.h * scale
    return { ...it, x: left + it.x * scale, y: top + it.y * scale, w, h, border: framedBorder(o.border, w, h) }
  })
}

// ---- freeform pile ------------------------------------------------------------------------------

/** The rotated frame's half extents across and down. */
export function rotatedHalfExtents(w: number, h: number, degrees: number): { ex: number; ey: number } {
  const t = (degrees * Math.PI) / 180
  const c = Math.abs(Math.cos(t))
  const si = Math.abs(Math.sin(t))
  return { ex: (w * c + h * si) / 2, ey: (w * si + h * c) / 2 }
}

const clampCentre = (v: number, half: number, side: number) => (half * 2 >= side ? side / 2 : Math.min(side - half, Math.max(half, v)))

export function pileLayout(files: LayoutFile[], o: LayoutOptions): LayoutItem[] {
  const n = files.length
  if (n === 0) return []
  const a = o.aspect
  const b = o.border
  const next = mulberry32(o.seed)
  const m = Math.min(1, 1 / a) * Math.min(0.5, Math.max(0.2, 1.1 / Math.sqrt(n)))
  const cols = Math.max(1, Math.ceil(Math.sqrt(n * a)))
  const rows = Math.ceil(n / cols)
  const slots = Array.from({ length: cols * rows }, (_, i) => i)
  for (let i = slots.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1))
    ;[slots[i], slots[j]] = [slots[j], slots[i]]
  }
  return files.map((f, i) => {
    const u = m * (0.85 + next() * 0.3)
    const landscape = f.ratio >= 1
    const w = (landscape ? u : u * f.ratio) + 2 * b
    const h = (landscape ? u / f.ratio : u) + 2 * b
    const col = slots[i] % cols
    const row = Math.floor(slots[i] / cols)
    const cx = (col + 0.2 + next() * 0.6) / cols
    const cy = ((row + 0.2 + next() * 0.6) / rows) * a
    const rotation = (2 * next() - 1) * o.maxRotation
    // Kept on the page as turned, so no corner of a frame is cut off in the saved file.
    const { ex, ey } = rotatedHalfExtents(w, h, rotation)
    const x = clampCentre(cx, ex, 1) - w / 2
    const y = clampCentre(cy, ey, a) - h / 2
    return { fileId: f.fileId, x, y, w, h, rotation, border: b }
  })
}

export function layoutItems(mode: LayoutMode, files: LayoutFile[], o: LayoutOptions): LayoutItem[] {
  switch (mode) {
    case 'mosaic': return justifiedLayout(files, o)
    case 'masonry': return masonryLayout(files, o)
    case 'pile': return pileLayout(files, o)
    default: return gridLayout(files, o)
  }
}

// ---- hand edits of the pile -------------------------------------------------------------------

/** What the user did to one pile frame: moved by (dx, dy), scaled, turned to a rotation. */
export interface PileEdit {
  dx: number
  dy: number
  scale: number
  rotation?: number
}

export const PILE_SCALE_MIN = 0.2
export const PILE_SCALE_MAX = 4

/** The pile with the hand edits applied; a scaled frame keeps its centre. */
export function applyPileEdits(items: LayoutItem[], edits: ReadonlyMap<number, PileEdit>): LayoutItem[] {
  return items.map((it) => {
    const e = edits.get(it.fileId)
    if (!e) return it
    const w = it.w * e.scale
    const h = it.h * e.scale
    return { ...it, x: it.x + it.w / 2 + e.dx - w / 2, y: it.y + it.h / 2 + e.dy - h / 2, w, h, rotation: e.rotation ?? it.rotation }
  })
}

/** The items in stacking order: `order` (file ids, bottom first) first, the rest after in their order. */
export function stacked(items: LayoutItem[], order: readonly number[]): LayoutItem[] {
  const rank = new Map(order.map((id, i) => [id, i]))
  return items
    .map((it, i) => ({ it, i }))
    .sort((p, q) => (rank.get(p.it.fileId) ?? order.length + p.i) - (rank.get(q.it.fileId) ?? order.length + q.i))
    .map((p) => p.it)
}
