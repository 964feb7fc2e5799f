// Zoom and pan of one image layer, as pure arithmetic. The layer is drawn centred in the viewport,
// moved by `x`, `y` (screen pixels, from the viewport centre to the image centre) and scaled about
// its centre; the rotation is the view's own and counts modulo 360 here, since the file's stored
// rotation is a running sum that may be -90 or 450 until the focus leaves the file.

export const MIN_SCALE = 0.1
export const MAX_SCALE = 10

export interface Size {
  width: number
  height: number
}
export interface Transform {
  scale: number
  x: number
  y: number
}
export interface Limits {
  min: number
  max: number
}

/** The rotation as 0, 90, 180 or 270 (any multiple of 90, negative or past a full turn). */
export function normalRotation(deg: number): number {
  const r = ((Math.round(Number(deg) || 0) % 360) + 360) % 360
  return r
}

/** Whether the rotation swaps the image's width and height on screen. */
export const swapsSides = (deg: number) => {
  const r = normalRotation(deg)
  return r === 90 || r === 270
}

/** The image's size on screen at scale 1, after the rotation. */
export function rotatedSize(image: Size, deg: number): Size {
  return swapsSides(deg) ? { width: image.height, height: image.width } : { width: image.width, height: image.height }
}

export function clampScale(scale: number, limits: Limits = { min: MIN_SCALE, max: MAX_SCALE }): number {
  return Math.min(limits.max, Math.max(limits.min, scale))
}

/** The scale that shows the whole image in the viewport. */
export function fitScale(viewport: Size, image: Size, deg: number): number {
  const s = rotatedSize(image, deg)
  if (!(s.width > 0 && s.height > 0 && viewport.width > 0 && viewport.height > 0)) return 1
  return Math.min(viewport.width / s.width, viewport.height / s.height)
}

/** Whether the scaled image is larger than the viewport in either direction. */
export function isPannable(viewport: Size, image: Size, deg: number, scale: number): boolean {
  const s = rotatedSize(image, deg)
  return s.width * scale > viewport.width + 0.5 || s.height * scale > viewport.height + 0.5
}

/** The offset kept so that no edge comes inside the viewport; an axis that fits stays centred. */
export function clampOffset(t: Transform, viewport: Size, image: Size, deg: number): Transform {
  const s = rotatedSize(image, deg)
  const axis = (offset: number, shown: number, room: number) => {
    if (shown <= room) return 0
    const slack = (shown - room) / 2
    return Math.min(slack, Math.max(-slack, offset))
  }
  return { scale: t.scale, x: axis(t.x, s.width * t.scale, viewport.width), y: axis(t.y, s.height * t.scale, viewport.height) }
}

/**
 * Scales to `next` about a point (screen pixels from the viewport centre) so that the image point
 * under it stays under it.
 */
export function zoomAbout(t: Transform, next: number, point: { x: number; y: number }): Transform {
  const old = t.scale
  if (!(old > 0)) return { scale: next, x: t.x, y: t.y }
  return { scale: next, x: t.x + ((old - next) * (point.x - t.x)) / old, y: t.y + ((old - next) * (point.y - t.y)) / old }
}

/**
 * The largest scale a substitute image may reach (a thumbnail or a cached preview standing for
 * an unreachable original): never beyond its own pixels, but never below what is shown now.
 */
export function substituteMaxScale(currentScale: number, loadedWidth: number, displayWidth: number): number {
  const own = displayWidth > 0 && loadedWidth > 0 ? Math.min(1, loadedWidth / displayWidth) : 1
  return Math.max(currentScale, own)
}

/** Wheel deltas in pixels: lines count 40, pages 800. */
export function wheelPixels(delta: number, deltaMode: number): number {
  return deltaMode === 1 ? delta * 40 : deltaMode === 2 ? delta * 800 : delta
}

/** The zoom factor of one wheel step. */
export function wheelZoomFactor(deltaPixels: number): number {
  return Math.pow(1.2, -deltaPixels / 100)
}

/** The zoom factor of a touchpad pinch (Ctrl with small pixel deltas). */
export function pinchZoomFactor(deltaPixels: number): number {
  return Math.exp(-deltaPixels / 96)
}

/** The navigator's wheel: gentler without Ctrl; lines count 16 px, pages the navigator's height. */
export function navigatorWheelFactor(delta: number, deltaMode: number, ctrl: boolean, navigatorHeight: number): number {
  const px = deltaMode === 1 ? delta * 16 : deltaMode === 2 ? delta * navigatorHeight : delta
  return Math.exp(-Math.min(100, Math.max(-100, px)) / (ctrl ? 96 : 500))
}

/**
 * The image point at the viewport centre, 0 to 1 in unrotated image coordinates: what linked
 * panes and the navigator share.
 */
export function centreNorm(t: Transform, image: Size, deg: number): { normX: number; normY: number } {
  if (!(t.scale > 0 && image.width > 0 && image.height > 0)) return { normX: 0.5, normY: 0.5 }
  // Screen offset of the viewport centre from the image centre, in image pixels, unrotated.
  const sx = -t.x / t.scale
  const sy = -t.y / t.scale
  const [ux, uy] = unrotate(sx, sy, deg)
  return { normX: 0.5 + ux / image.width, normY: 0.5 + uy / image.height }
}

/** The offset that puts an image point (0 to 1, unrotated) at the viewport centre. */
export function offsetForNorm(normX: number, normY: number, scale: number, image: Size, deg: number): { x: number; y: number } {
  const ux = (normX - 0.5) * image.width
  const uy = (normY - 0.5) * image.height
  const [rx, ry] = rotate(ux, uy, deg)
  return { x: -rx * scale, y: -ry * scale }
}

/** A vector turned by the view's rotation (clockwise on screen). */
export function rotate(x: number, y: number, deg: number): [number, number] {
  switch (normalRotation(deg)) {
    case 90:
      return [-y, x]
    case 180:
      return [-x, -y]
    case 270:
      return [y, -x]
    default:
      return [x, y]
  }
}
export function unrotate(x: number, y: number, deg: number): [number, number] {
  return rotate(x, y, 360 - normalRotation(deg))
}
