// The record `render_montage` draws: the page in pixels, its colours, and each item in stacking
// order with its rectangle (x and w of the page width, y and h of the page height), the picture's
// file and turns, and its caption strip.
import type { LayoutItem, LayoutMode } from './layouts'

/** Saved formats, by `montage.format`: extension and what `render_montage` calls it. */
export const FORMATS = [
  { ext: 'jpg', output: 'jpg' },
  { ext: 'png', output: 'png' },
  { ext: 'webp', output: 'webp' },
] as const
/** JPEG quality by `montage.quality`: high, medium, low. */
export const JPEG_QUALITIES = [90, 80, 60] as const

export const formatOf = (format: number) => FORMATS[format] ?? FORMATS[0]
export const jpegQuality = (quality: number) => JPEG_QUALITIES[quality] ?? JPEG_QUALITIES[0]

/** Only card and grid frames may fit or stretch their pictures; the others always crop to fill. */
export const effectiveScaling = (mode: LayoutMode, scaling: number) => (mode === 'card' || mode === 'grid' ? scaling : 1)

export interface ParamsFile {
  id: number
  file_path?: string | null
  e_orientation?: number | null
  rotate?: number | null
}

/** A laid-out item as the renderer reads it: y and h of the page height, x, w and border of its width. */
export interface MontageItemParams extends LayoutItem {
  scaling: number
  path: string
  orientation: number
  rotate: number
  caption?: string
  captionHeight: number
}

export interface MontageParams {
  width: number
  height: number
  background: string
  borderColor: string
  shadow: boolean
  items: MontageItemParams[]
  destFilePath: string
  outputFormat: string
  quality: number
  forPrint?: boolean
  rawDisplayOptions?: unknown
}

export interface RenderInput {
  page: { width: number; height: number }
  mode: LayoutMode
  background: string
  borderColor: string
  shadow: boolean
  scaling: number
  /** Items in stacking order (bottom first), in page-width units. */
  items: LayoutItem[]
  files: ReadonlyMap<number, ParamsFile>
  /** The caption of a file: its strip as base64 PNG and its height (page-width fraction). */
  caption?: (item: LayoutItem) => { png: string; height: number } | null
  format: number
  quality: number
  rawDisplayOptions?: unknown
}

export function renderParams(input: RenderInput, destFilePath: string): MontageParams {
  const aspect = input.page.height / input.page.width
  const fmt = formatOf(input.format)
  const scaling = effectiveScaling(input.mode, input.scaling)
  const items = input.items.map((it) => {
    const f = input.files.get(it.fileId)
    const cap = input.caption?.(it) ?? null
    const item: MontageItemParams = {
      fileId: it.fileId,
      x: it.x,
      y: it.y / aspect,
      w: it.w,
      h: it.h / aspect,
      rotation: it.rotation,
      border: it.border,
      scaling,
      path: f?.file_path ?? '',
      orientation: Number(f?.e_orientation) || 1,
      rotate: Number(f?.rotate) || 0,
      captionHeight: cap ? cap.height : 0,
    }
    if (cap) item.caption = cap.png
    return item
  })
  const params: MontageParams = {
    width: input.page.width,
    height: input.page.height,
    background: input.background,
    borderColor: input.borderColor,
    shadow: input.shadow,
    items,
    destFilePath,
    outputFormat: fmt.output,
    quality: jpegQuality(input.quality),
  }
  if (input.rawDisplayOptions !== undefined) params.rawDisplayOptions = input.rawDisplayOptions
  return params
}

/** The print page: a PNG handed back, no file. */
export function printParams(input: RenderInput): MontageParams {
  return { ...renderParams({ ...input, format: 1 }, ''), forPrint: true, outputFormat: 'png' }
}
