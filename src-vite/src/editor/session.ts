// What the editor keeps between its windows (`configStore.imageEditor`), and how a crop box
// follows a quarter turn or a mirror of the picture it lies on.
import type { Rect, Size } from './cropMath'
import { normalizeAdjustments, type EditAdjustments } from './presets'

export type CropMode = 'off' | 'editing' | 'applied'

export interface EditorConfig {
  tab: 'edit' | 'adjust'
  custom: EditAdjustments
  cropShape: number
  /** 0 overwrite, 1 a new file. */
  saveAs: number
  /** 0 JPEG, 1 PNG, 2 WebP. */
  format: number
  /** 0 high, 1 medium, 2 low. */
  quality: number
}

const index = (v: unknown, count: number, fallback = 0) => (Number.isInteger(v) && (v as number) >= 0 && (v as number) < count ? (v as number) : fallback)

/** The stored group with its defaults; stored values out of range count as the default. */
export function editorConfig(stored: Record<string, unknown> | null | undefined): EditorConfig {
  const s = stored ?? {}
  return {
    tab: s.tab === 'adjust' ? 'adjust' : 'edit',
    custom: normalizeAdjustments(s.custom as Partial<EditAdjustments> | undefined),
    cropShape: index(s.cropShape, 7),
    saveAs: index(s.saveAs, 2),
    format: index(s.format, 3),
    quality: index(s.quality, 3),
  }
}

/**
 * The box after a quarter turn of the picture: the straightened picture's bounding box turns
 * with it (all the turns are about its centre), so the box turns inside it.
 */
export function rotatedCrop(r: Rect, bounds: Size, delta: 90 | -90): Rect {
  if (delta === 90) return { left: bounds.height - (r.top + r.height), top: r.left, width: r.height, height: r.width }
  return { left: r.top, top: bounds.width - (r.left + r.width), width: r.height, height: r.width }
}

/** The box after the picture is mirrored along a screen axis. */
export function mirroredCrop(r: Rect, bounds: Size, axis: 'horizontal' | 'vertical'): Rect {
  return axis === 'horizontal'
    ? { ...r, left: bounds.width - (r.left + r.width) }
    : { ...r, top: bounds.height - (r.top + r.height) }
}
