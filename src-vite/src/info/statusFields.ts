// The texts of the status bar: the summary on the left and the value of each middle field.
import { formatCamera, formatDimensions, formatExposure, formatFileSize, numberFormat, shortenFileName, unitSize } from '../format/numbers'
import { formatDate } from '../format/date'
import { shortPlace } from './formats'

type File = Record<string, any>

export interface StatusContext {
  /** `plural`: the number that chooses the text's plural form. */
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  locale: string
}

/** "RAW+JPEG" / "RAW+HEIC" of a grouped pair, by its companion's extension when known. */
export function pairLabel(f: File): string {
  if (f.media_subtype !== 'raw_jpeg_pair') return ''
  const companion = String(f.live_photo_video_path ?? '').toLowerCase()
  return /\.(heic|heif|hif)$/.test(companion) ? 'RAW+HEIC' : 'RAW+JPEG'
}

export function statusFieldValue(key: string, f: File, c: StatusContext): string {
  const s = (v: unknown) => (v === null || v === undefined ? '' : String(v).trim())
  switch (key) {
    case 'name': {
      const mark = f.media_subtype === 'live_photo' ? c.t('image_viewer.live') : pairLabel(f)
      const name = shortenFileName(s(f.name), 32) + (mark ? ` ${mark}` : '')
      return s(f.name) ? c.t('statusbar.name_and_size', { name, size: formatFileSize(unitSize(f)) }) : ''
    }
    case 'dimension': {
      const dim = formatDimensions(Number(f.width), Number(f.height), true, c.locale)
      const rot = Number(f.rotate) % 360
      return dim && rot ? `${dim} · ${rot}°` : dim
    }
    case 'folder': {
      const p = s(f.file_path)
      const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'))
      return cut > 0 ? p.slice(0, cut) : ''
    }
    case 'album_name': return s(f.album_name)
    case 'colorInfo':
      return [s(f.icc_profile), s(f.color_space), Number(f.bit_depth) > 0 ? `${f.bit_depth} bit` : ''].filter((x) => x).join(' · ')
    case 'takenDate': return s(f.e_date_time) ? formatDate(f.taken_date, 'date_time', c.locale) : ''
    case 'camera': return formatCamera(f.e_make, f.e_model)
    case 'lens': return s(f.e_lens_model)
    case 'exposure':
      return formatExposure({ focal_length: f.e_focal_length, exposure_time: f.e_exposure_time, f_number: f.e_f_number, iso_speed: f.e_iso_speed, exposure_bias: f.e_exposure_bias })
    case 'location': return shortPlace(f)
  }
  return ''
}

export interface SummaryInput {
  /** Index of the focused file, -1 when none. */
  selectedItemIndex: number
  totalFileCount: number
  totalFileSize: number
  selectionCount: number
  selectionSize: number
  selectionMode: boolean
}

/** The left summary: "1,234 / 100,000 items (…)" with a focused file, else the total; the selection's in selection mode. */
export function summaryTexts(p: SummaryInput, c: StatusContext): { items: string; selection: string } {
  const n = numberFormat(c.locale)
  const count = p.selectedItemIndex >= 0 && !p.selectionMode && p.selectedItemIndex < p.totalFileCount
    ? `${n.format(p.selectedItemIndex + 1)} / ${n.format(p.totalFileCount)}`
    : n.format(p.totalFileCount)
  // "1 / 1 item", "3 / 10 items": the form follows the total.
  const items = c.t('statusbar.items_summary', { count, size: formatFileSize(p.totalFileSize) }, p.totalFileCount)
  const selection = p.selectionMode
    ? c.t('statusbar.selection_summary', { count: n.format(p.selectionCount), size: formatFileSize(p.selectionSize) }, p.selectionCount)
    : ''
  return { items, selection }
}
