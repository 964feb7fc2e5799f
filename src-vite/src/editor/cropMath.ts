// The crop box of the editor, in the pixel space of the rotated and straightened picture: the
// bounding box of the quarter-turned picture (w × h) turned by the straighten angle, with the
// picture's centre at the box's centre. This is the space the back end crops in, so a box that
// passes `fits` here cuts only picture pixels there.

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}
export interface Size {
  width: number
  height: number
}

/** The smallest side a box may be dragged to. */
export const MIN_CROP_SIDE = 10
/** Steps of the search for the largest free box. */
export const FREE_SEARCH_STEPS = 2000

/** Crop shapes: 0 free, then 1:1, 4:3, 3:2, 16:10, 16:9, 2:1 (landscape form). */
export const CROP_SHAPES: readonly (readonly [number, number] | null)[] = [null, [1, 1], [4, 3], [3, 2], [16, 10], [16, 9], [2, 1]]

/** The shape's width / height, or null for the free shape. */
export function shapeRatio(index: number, portrait: boolean): number | null {
  const s = CROP_SHAPES[index]
  if (!s) return null
  return portrait ? s[1] / s[0] : s[0] / s[1]
}

/** The label of a shape: "1:1", "4:3" or "3:4"; null for the free shape. */
export function shapeLabel(index: number, portrait: boolean): string | null {
  const s = CROP_SHAPES[index]
  if (!s) return null
  return portrait ? `${s[1]}:${s[0]}` : `${s[0]}:${s[1]}`
}

const trig = (angle: number) => {
  const a = (Math.abs(angle) * Math.PI) / 180
  return { c: Math.cos(a), s: Math.sin(a) }
}

/** The picture's size after its quarter turn. */
export function rotatedSize(naturalWidth: number, naturalHeight: number, rotation: number): Size {
  const quarter = ((Math.round(rotation / 90) % 4) + 4) % 4
  return quarter % 2 ? { width: naturalHeight, height: naturalWidth } : { width: naturalWidth, height: naturalHeight }
}

/** The straightened picture's bounding box, whole pixels as the back end makes it. */
export function boundingBox(w: number, h: number, angle: number): Size {
  if (angle === 0) return { width: w, height: h }
  const { c, s } = trig(angle)
  return { width: Math.ceil(w * c + h * s - 1e-6), height: Math.ceil(h * c + w * s - 1e-6) }
}

/** The largest box of the ratio (or free) inside w × h turned by `angle`, before any margin. */
export function largestInscribed(w: number, h: number, angle: number, ratio: number | null): Size {
  if (angle === 0) {
    if (ratio === null) return { width: w, height: h }
    const width = Math.min(w, h * ratio)
    return { width, height: width / ratio }
  }
  const { c, s } = trig(angle)
  if (ratio !== null) {
    const width = 2 * Math.min(w / (2 * (c + s / ratio)), h / (2 * (s + c / ratio)))
    return { width, height: width / ratio }
  }
  // Half-width u against half-height v: both corner constraints bind at the best box.
  const uMax = Math.min(w / (2 * c), h / (2 * s))
  let best = { u: 0, v: 0, area: -1 }
  for (let i = 0; i <= FREE_SEARCH_STEPS; i++) {
    const u = (uMax * i) / FREE_SEARCH_STEPS
    const v = Math.min((w / 2 - u * c) / s, (h / 2 - u * s) / c)
    if (v < 0) continue
    if (u * v > best.area) best = { u, v, area: u * v }
  }
  return { width: 2 * best.u, height: 2 * best.v }
}

/** The box centred in the bounding box. */
export function centred(size: Size, bounds: Size): Rect {
  return { left: (bounds.width - size.width) / 2, top: (bounds.height - size.height) / 2, width: size.width, height: size.height }
}

/**
 * The crop box for a straighten angle: the largest box inside the turned picture, shrunk so that
 * each side loses at least 2 px (the rounding of the back end's pixels never reaches the empty
 * corners), centred. At angle 0 the whole picture or the largest centred box of the ratio.
 */
export function straightenedCrop(w: number, h: number, angle: number, ratio: number | null): Rect {
  const bounds = boundingBox(w, h, angle)
  const size = largestInscribed(w, h, angle, ratio)
  if (angle === 0) return centred(size, bounds)
  const k = Math.max(0, Math.min((size.width - 2) / size.width, (size.height - 2) / size.height))
  return centred({ width: size.width * k, height: size.height * k }, bounds)
}

/**
 * How far the box's centre may go from the picture's centre, along the picture's own axes:
 * the box fits when the centre, turned back by the angle, lies within ±x and ±y.
 */
function centreRoom(rect: Rect, w: number, h: number, angle: number) {
  const { c, s } = trig(angle)
  const u = rect.width / 2
  const v = rect.height / 2
  return { x: w / 2 - (u * c + v * s), y: h / 2 - (u * s + v * c) }
}

/** The box's centre turned into the picture's own axes (origin at the picture's centre). */
function toPicture(px: number, py: number, angle: number): [number, number] {
  const a = (angle * Math.PI) / 180
  const c = Math.cos(a)
  const s = Math.sin(a)
  return [c * px + s * py, -s * px + c * py]
}
function fromPicture(qx: number, qy: number, angle: number): [number, number] {
  const a = (angle * Math.PI) / 180
  const c = Math.cos(a)
  const s = Math.sin(a)
  return [c * qx - s * qy, s * qx + c * qy]
}

/** Whether all four corners of the box lie on the picture (within `eps` pixels). */
export function fits(rect: Rect, w: number, h: number, angle: number, eps = 1e-6): boolean {
  const bounds = boundingBox(w, h, angle)
  const room = centreRoom(rect, w, h, angle)
  const [qx, qy] = toPicture(rect.left + rect.width / 2 - bounds.width / 2, rect.top + rect.height / 2 - bounds.height / 2, angle)
  return Math.abs(qx) <= room.x + eps && Math.abs(qy) <= room.y + eps
}

/** The smallest distance from a corner of the box to an edge of the picture (negative: outside). */
export function cornerMargin(rect: Rect, w: number, h: number, angle: number): number {
  const bounds = boundingBox(w, h, angle)
  let margin = Infinity
  for (const [x, y] of [[rect.left, rect.top], [rect.left + rect.width, rect.top], [rect.left, rect.top + rect.height], [rect.left + rect.width, rect.top + rect.height]]) {
    const [qx, qy] = toPicture(x - bounds.width / 2, y - bounds.height / 2, angle)
    margin = Math.min(margin, w / 2 - Math.abs(qx), h / 2 - Math.abs(qy))
  }
  return margin
}

/** The box moved by (dx, dy), its centre held where the whole box stays on the picture. */
export function moveCrop(rect: Rect, dx: number, dy: number, w: number, h: number, angle: number): Rect {
  const bounds = boundingBox(w, h, angle)
  const room = centreRoom(rect, w, h, angle)
  const [qx, qy] = toPicture(rect.left + rect.width / 2 + dx - bounds.width / 2, rect.top + rect.height / 2 + dy - bounds.height / 2, angle)
  const clamp = (v: number, r: number) => (r <= 0 ? 0 : Math.max(-r, Math.min(r, v)))
  const [px, py] = fromPicture(clamp(qx, room.x), clamp(qy, room.y), angle)
  return { ...rect, left: px + bounds.width / 2 - rect.width / 2, top: py + bounds.height / 2 - rect.height / 2 }
}

export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw'

/** The box after dragging a handle by (dx, dy), before any limit. */
function draggedBox(start: Rect, handle: Handle, dx: number, dy: number, ratio: number | null): Rect {
  let { left, top } = start
  let right = start.left + start.width
  let bottom = start.top + start.height
  if (handle.includes('w')) left += dx
  if (handle.includes('e')) right += dx
  if (handle.includes('n')) top += dy
  if (handle.includes('s')) bottom += dy
  if (ratio === null) return { left, top, width: right - left, height: bottom - top }
  let width = right - left
  let height = bottom - top
  const horizontal = handle === 'e' || handle === 'w'
  const vertical = handle === 'n' || handle === 's'
  // The dragged edge leads; at a corner the edge that moved further (in the ratio's terms).
  const byWidth = horizontal || (!vertical && Math.abs(dx) >= Math.abs(dy) * ratio)
  if (byWidth) height = width / ratio
  else width = height * ratio
  if (horizontal) {
    const cy = start.top + start.height / 2
    return { left: handle === 'w' ? right - width : left, top: cy - height / 2, width, height }
  }
  if (vertical) {
    const cx = start.left + start.width / 2
    return { left: cx - width / 2, top: handle === 'n' ? bottom - height : top, width, height }
  }
  // A corner keeps the opposite corner in place.
  return {
    left: handle.includes('w') ? start.left + start.width - width : start.left,
    top: handle.includes('n') ? start.top + start.height - height : start.top,
    width,
    height,
  }
}

/**
 * The box after dragging a handle: the ratio kept when one is set, and the whole drag scaled
 * back by one fraction until the box fits on the picture and no side is below 10 px.
 */
export function resizeCrop(start: Rect, handle: Handle, dx: number, dy: number, w: number, h: number, angle: number, ratio: number | null): Rect {
  const at = (t: number) => draggedBox(start, handle, dx * t, dy * t, ratio)
  const ok = (r: Rect) => r.width >= MIN_CROP_SIDE - 1e-9 && r.height >= MIN_CROP_SIDE - 1e-9 && fits(r, w, h, angle)
  const full = at(1)
  if (ok(full)) return full
  // The sides change linearly with the fraction: the fraction that reaches 10 px exactly.
  let hi = 1
  for (const side of ['width', 'height'] as const) {
    const d = full[side] - start[side]
    if (full[side] < MIN_CROP_SIDE && d < 0) hi = Math.min(hi, Math.max(0, (start[side] - MIN_CROP_SIDE) / -d))
  }
  if (ok(at(hi))) return at(hi)
  let lo = 0
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2
    if (ok(at(mid))) lo = mid
    else hi = mid
  }
  return at(lo)
}

/** The crop in whole pixels, as the back end takes it. */
export function pixelCrop(rect: Rect): { x: number; y: number; width: number; height: number } {
  // Each side rounded on its own, so a square stays square.
  return { x: Math.round(rect.left), y: Math.round(rect.top), width: Math.max(1, Math.round(rect.width)), height: Math.max(1, Math.round(rect.height)) }
}
