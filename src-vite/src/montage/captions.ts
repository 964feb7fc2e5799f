// Caption strips of card frames: the text each caption field shows, the strip's height, and the
// strip drawn as a PNG for the renderer (which scales it onto the frame below the picture).
import { formatCamera, formatDimensions, formatExposure, formatFileSize } from '../format/numbers'
import { formatDate } from '../format/date'

export const CAPTION_STRIP_MAX = 0.025
export const CAPTION_TEXT_COLOR = '#333333'
export const ELLIPSIS = '…'

/** The strip height as a fraction of the page width, for a frame `h` high (page-width units). */
export function captionStripHeight(h: number, border: number): number {
  return Math.min(CAPTION_STRIP_MAX, Math.max(0, (h - 2 * border) * 0.3))
}

export interface CaptionFile {
  name?: string | null
  size?: number | null
  width?: number | null
  height?: number | null
  taken_date?: number | null
  geo_name?: string | null
  e_make?: string | null
  e_model?: string | null
  e_lens_model?: string | null
  e_focal_length?: string | null
  e_exposure_time?: string | null
  e_f_number?: string | null
  e_iso_speed?: string | null
  e_exposure_bias?: string | null
}

/** The text of caption field 1 … 8 (0 is none). */
export function captionText(f: CaptionFile, field: number, locale: string): string {
  switch (field) {
    case 1: return f.name ?? ''
    case 2: return Number(f.size) > 0 ? formatFileSize(Number(f.size)) : ''
    case 3: return Number(f.width) > 0 && Number(f.height) > 0 ? formatDimensions(Number(f.width), Number(f.height), false, locale) : ''
    case 4: return f.taken_date ? formatDate(f.taken_date, 'date_time', locale) : ''
    case 5: return f.geo_name ?? ''
    case 6: return formatCamera(f.e_make, f.e_model)
    case 7: return f.e_lens_model ?? ''
    case 8:
      return formatExposure({
        focal_length: f.e_focal_length, exposure_time: f.e_exposure_time, f_number: f.e_f_number,
        iso_speed: f.e_iso_speed, exposure_bias: f.e_exposure_bias,
      })
    default: return ''
  }
}

/** The text as it fits `maxWidth`: whole, or cut with "…" to the longest start that fits. */
export function fitCaption(text: string, maxWidth: number, measure: (s: string) => number): string {
  if (measure(text) <= maxWidth) return text
  const chars = [...text]
  let lo = 0
  let hi = chars.length
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2)
    if (measure(chars.slice(0, mid).join('') + ELLIPSIS) <= maxWidth) lo = mid
    else hi = mid - 1
  }
  return lo > 0 ? chars.slice(0, lo).join('') + ELLIPSIS : ''
}

/**
 * The strip in page pixels as base64 PNG (no data-URL prefix): as wide as the frame's inner
 * width, filled with the frame colour, the text centred. Null when nothing is to be drawn.
 */
export function captionPng(text: string, widthPx: number, heightPx: number, fill: string, doc: Document = document): string | null {
  const w = Math.round(widthPx)
  const h = Math.round(heightPx)
  if (!text || w < 1 || h < 1) return null
  const canvas = doc.createElement('canvas')
  canvas.width = w
  canvas.height = h
  const ctx = canvas.getContext('2d')
  if (!ctx) return null
  ctx.fillStyle = fill
  ctx.fillRect(0, 0, w, h)
  ctx.font = `${Math.max(1, 0.55 * h)}px sans-serif`
  ctx.fillStyle = CAPTION_TEXT_COLOR
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  ctx.fillText(fitCaption(text, w - h / 2, (s) => ctx.measureText(s).width), w / 2, h / 2)
  const url = canvas.toDataURL('image/png')
  const comma = url.indexOf(',')
  return comma >= 0 ? url.slice(comma + 1) : null
}
