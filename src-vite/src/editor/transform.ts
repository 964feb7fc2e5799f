// How the preview shows the edit: the CSS transform of the picture and its filter chain, in the
// order the back end applies the same steps.
import type { EditAdjustments } from './presets'

export interface PreviewTransform {
  /** Shift of the picture's centre from the work area's centre, in screen pixels. */
  x: number
  y: number
  /** The quarter turn, plus the straighten angle while cropping or once a crop is applied. */
  rotation: number
  flipHorizontal: boolean
  flipVertical: boolean
  scale: number
}

/** The picture's transform (its element is centred at the origin of the work area). */
export function cssTransform(t: PreviewTransform): string {
  const sx = (t.flipHorizontal ? -1 : 1) * t.scale
  const sy = (t.flipVertical ? -1 : 1) * t.scale
  return `translate(${round(t.x)}px, ${round(t.y)}px) rotate(${round(t.rotation)}deg) scale(${round(sx)}, ${round(sy)})`
}

const round = (v: number) => Math.round(v * 10000) / 10000

/** brightness, contrast, blur, hue-rotate, saturate, then the filter; empty when all are neutral. */
export function cssFilter(a: EditAdjustments): string {
  const parts: string[] = []
  if (a.brightness !== 0) parts.push(`brightness(${100 + a.brightness}%)`)
  if (a.contrast !== 0) parts.push(`contrast(${100 + a.contrast}%)`)
  if (a.blur !== 0) parts.push(`blur(${a.blur}px)`)
  if (a.hue !== 0) parts.push(`hue-rotate(${a.hue}deg)`)
  if (a.saturation !== 100) parts.push(`saturate(${a.saturation}%)`)
  if (a.filter === 'grayscale') parts.push('grayscale(100%)')
  else if (a.filter === 'sepia') parts.push('sepia(100%)')
  else if (a.filter === 'invert') parts.push('invert(100%)')
  return parts.join(' ')
}

/** The scale at which a box of `size` fits the area less the inset on every side. */
export function fitScale(size: { width: number; height: number }, area: { width: number; height: number }, inset: number): number {
  if (!(size.width > 0 && size.height > 0)) return 1
  const w = Math.max(1, area.width - 2 * inset)
  const h = Math.max(1, area.height - 2 * inset)
  return Math.min(w / size.width, h / size.height)
}

/** The angle slider: a value from a position along its width, whole degrees, snapped to 0 within 1. */
export const ANGLE_LIMIT = 45
export function angleAt(fraction: number): number {
  const f = Math.max(0, Math.min(1, fraction))
  const raw = -ANGLE_LIMIT + f * 2 * ANGLE_LIMIT
  const v = Math.round(raw)
  return Math.abs(raw) < 1 ? 0 : Math.max(-ANGLE_LIMIT, Math.min(ANGLE_LIMIT, v))
}
/** The ticks of the slider: every 5°, larger every 15°, 0 marked. */
export function angleTicks(): { value: number; major: boolean; zero: boolean }[] {
  const out = []
  for (let v = -ANGLE_LIMIT; v <= ANGLE_LIMIT; v += 5) out.push({ value: v, major: v % 15 === 0, zero: v === 0 })
  return out
}
