// The record `edit_image` and `copy_edited_image` take: the whole edit in one object. Neutral
// values go as null so the back end skips their step.
import type { EditAdjustments } from './presets'

/** Extensions the editor can write back in their own format. */
export const OVERWRITABLE_EXTENSIONS: ReadonlySet<string> = new Set(['jpg', 'jpeg', 'jfif', 'png', 'webp'])
export const OUTPUT_FORMATS = ['jpg', 'png', 'webp'] as const
export type OutputFormat = (typeof OUTPUT_FORMATS)[number]
const QUALITIES = [90, 80, 60]

export const qualityOf = (index: number): number => QUALITIES[index] ?? 80
export const outputFormatOf = (index: number): OutputFormat => OUTPUT_FORMATS[index] ?? 'jpg'

/** The format an overwrite keeps: the file's own ("jpg" for jpeg and jfif). */
export function ownFormat(extension: string): OutputFormat {
  const e = extension.toLowerCase()
  return e === 'png' ? 'png' : e === 'webp' ? 'webp' : 'jpg'
}

/** Rotation in 0 … 359. */
export const normalizedRotation = (deg: number) => ((Math.round(deg) % 360) + 360) % 360

export interface Flips {
  flipHorizontal: boolean
  flipVertical: boolean
}

/**
 * A mirror along a screen axis. The stored flags mirror the picture before its quarter turn, so
 * at 90° and 270° the screen's horizontal mirror is the picture's vertical one.
 */
export function flipped(flips: Flips, axis: 'horizontal' | 'vertical', rotation: number): Flips {
  const sideways = normalizedRotation(rotation) % 180 === 90
  const stored = (axis === 'horizontal') !== sideways ? 'flipHorizontal' : 'flipVertical'
  return { ...flips, [stored]: !flips[stored] }
}

export interface EditState extends Flips {
  sourceFilePath: string
  destFilePath: string
  outputFormat: OutputFormat
  qualityIndex: number
  /** The file's EXIF orientation, when it has one. */
  orientation: number | null | undefined
  rotation: number
  /** The straighten angle, 0 when not cropped. */
  cropAngle: number
  /** Whole pixels of the rotated, straightened picture; null when not cropped. */
  crop: { x: number; y: number; width: number; height: number } | null
  /** The output size asked for. */
  resize: { width: number; height: number } | null
  adjustments: EditAdjustments
}

export interface EditParams {
  sourceFilePath: string
  destFilePath: string
  outputFormat: OutputFormat
  quality: number
  orientation: number
  flipHorizontal: boolean
  flipVertical: boolean
  rotate: number
  cropAngle: number
  crop: { x: number; y: number; width: number; height: number }
  resize: { width: number | null; height: number | null }
  filter: 'grayscale' | 'sepia' | 'invert' | null
  brightness: number | null
  contrast: number | null
  blur: number | null
  hue_rotate: number | null
  saturation: number | null
}

const orNull = (v: number, neutral: number) => (v === neutral ? null : v)

/** The record of the edit; `outputSize` is the size the crop (or the whole turned picture) has. */
export function editParams(s: EditState, outputSize: { width: number; height: number }): EditParams {
  const a = s.adjustments
  const resized = !!s.resize && (s.resize.width !== outputSize.width || s.resize.height !== outputSize.height)
  return {
    sourceFilePath: s.sourceFilePath,
    destFilePath: s.destFilePath,
    outputFormat: s.outputFormat,
    quality: qualityOf(s.qualityIndex),
    orientation: s.orientation && s.orientation > 0 ? s.orientation : 1,
    flipHorizontal: s.flipHorizontal,
    flipVertical: s.flipVertical,
    rotate: normalizedRotation(s.rotation),
    cropAngle: s.crop ? s.cropAngle : 0,
    crop: s.crop ? { ...s.crop } : { x: 0, y: 0, width: 0, height: 0 },
    resize: resized && s.resize ? { width: s.resize.width, height: s.resize.height } : { width: null, height: null },
    filter: a.filter ? a.filter : null,
    brightness: orNull(a.brightness, 0),
    contrast: orNull(a.contrast, 0),
    blur: orNull(a.blur, 0),
    hue_rotate: orNull(a.hue, 0),
    saturation: a.saturation === 100 ? null : a.saturation / 100,
  }
}

/** Resizing: the sides limited to 1 … the crop size; keep-aspect makes the other side follow. */
export interface ResizeState {
  width: number
  height: number
  percent: number
}

const clampSide = (v: number, max: number) => Math.max(1, Math.min(max, Math.round(Number.isFinite(v) ? v : max)))
const percentOf = (side: number, max: number) => Math.round((side / max) * 1000) / 10

export function resizeByWidth(width: number, base: { width: number; height: number }, keepAspect: boolean, current: ResizeState): ResizeState {
  const w = clampSide(width, base.width)
  const h = keepAspect ? Math.max(1, Math.min(base.height, Math.round((w * base.height) / base.width))) : current.height
  return { width: w, height: h, percent: percentOf(w, base.width) }
}

export function resizeByHeight(height: number, base: { width: number; height: number }, keepAspect: boolean, current: ResizeState): ResizeState {
  const h = clampSide(height, base.height)
  const w = keepAspect ? Math.max(1, Math.min(base.width, Math.round((h * base.width) / base.height))) : current.width
  return { width: w, height: h, percent: percentOf(w, base.width) }
}

export function resizeByPercent(percent: number, base: { width: number; height: number }): ResizeState {
  const p = Math.max(1, Math.min(100, Number.isFinite(percent) ? percent : 100))
  return {
    width: Math.max(1, Math.round((base.width * p) / 100)),
    height: Math.max(1, Math.round((base.height * p) / 100)),
    percent: p,
  }
}
