// What the information panel shows of a file: each field's text from the record and the loaded
// details, and which fields and sections are shown for the chosen fields and the hide-empty switch.
import { INFO_PANEL_SECTIONS } from '../settings/infoPanelFields'
import { formatCamera, formatDimensions, formatExposure, formatFileSize, unitSize } from '../format/numbers'
import { formatDate } from '../format/date'
import { directionRefText, formatCompass, formatGps, formatPlace, validCoordinates } from './formats'

export type InfoSection = 'organization' | 'file' | 'capture' | 'location' | 'source'
export const INFO_SECTIONS: InfoSection[] = ['organization', 'file', 'capture', 'location', 'source']

/** The sections read on demand from the file itself, and the fields each answers. */
export type DetailSection = 'source' | 'capture' | 'location'
export const DETAIL_SECTIONS: DetailSection[] = ['source', 'capture', 'location']
export const DETAIL_FIELDS: Record<DetailSection, string[]> = {
  source: ['software', 'credit', 'source', 'usageTerms', 'rightsUrl'],
  capture: ['flash', 'whiteBalance', 'exposureMode', 'exposureProgram', 'meteringMode', 'focalLength35mm', 'timeZone'],
  location: ['direction', 'directionRef'],
}

/** The panel part whose being open lets a detail section load. */
export const DETAIL_PANEL_SWITCH: Record<DetailSection, 'showSourceMetadata' | 'showMetadata' | 'showMap'> = {
  source: 'showSourceMetadata', capture: 'showMetadata', location: 'showMap',
}

/** The detail sections that a chosen field needs. */
export function neededDetailSections(fields: string[]): DetailSection[] {
  const chosen = new Set(fields)
  return DETAIL_SECTIONS.filter((s) => DETAIL_FIELDS[s].some((f) => chosen.has(`${s}.${f}`)))
}

export interface FieldContext {
  /** The loaded detail values, by the back end's field key. */
  details: Record<string, string>
  t: (key: string) => string
  language: string
  /** The locale of dates. */
  locale: string
}

type File = Record<string, any>

const text = (v: unknown) => (v === null || v === undefined ? '' : String(v).trim())

/** The text a field shows for the file ('' when it has none). */
export function fieldValue(key: string, f: File, c: FieldContext): string {
  const d = (k: string) => text(c.details[k])
  switch (key) {
    case 'organization.e_title': return text(f.e_title)
    case 'organization.e_headline': return text(f.e_headline)
    case 'organization.comments': return text(f.comments)
    case 'organization.e_artist': return text(f.e_artist)
    case 'organization.e_copyright': return text(f.e_copyright)
    case 'file.name': return text(f.name)
    case 'file.folder': return folderOf(text(f.file_path))
    case 'file.album_name': return text(f.album_name)
    case 'file.size': return f.size === null || f.size === undefined ? '' : formatFileSize(unitSize(f))
    case 'file.dimension': return formatDimensions(Number(f.width), Number(f.height), true, c.locale)
    case 'file.iccProfile': return text(f.icc_profile)
    case 'file.colorSpace': return text(f.color_space)
    case 'file.bitDepth': return Number(f.bit_depth) > 0 ? `${f.bit_depth} bit` : ''
    case 'file.created_at': return formatDate(f.created_at, 'date_time', c.locale)
    case 'file.modified_at': return formatDate(f.modified_at, 'date_time', c.locale)
    // Scan times are milliseconds.
    case 'file.last_scan_time': return Number(f.last_scan_time) > 0 ? formatDate(Number(f.last_scan_time) / 1000, 'date_time', c.locale) : ''
    case 'capture.taken_at': return text(f.e_date_time) ? formatDate(f.taken_date, 'date_time', c.locale) : ''
    case 'capture.camera': return formatCamera(f.e_make, f.e_model)
    case 'capture.lens': return text(f.e_lens_model)
    case 'capture.capture_settings':
      return formatExposure({ focal_length: f.e_focal_length, exposure_time: f.e_exposure_time, f_number: f.e_f_number, iso_speed: f.e_iso_speed, exposure_bias: f.e_exposure_bias })
    case 'capture.flash': return d('flash') || text(f.e_flash)
    case 'location.geo_location': return formatPlace(f, c.language)
    case 'location.gps': return formatGps(f)
    case 'location.direction': return formatCompass(d('direction'))
    case 'location.directionRef': return directionRefText(d('directionRef'), c.t)
    case 'location.map': return validCoordinates(f.gps_latitude, f.gps_longitude) ? 'map' : ''
    case 'source.software': return d('software') || text(f.e_software)
  }
  const [section, field] = key.split('.')
  if (section === 'capture' || section === 'source') return d(field)
  return ''
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut > 0 ? path.slice(0, cut) : ''
}

/** A field is shown when chosen and, with hide-empty on, not empty. */
export function shownFields(section: InfoSection, chosen: string[], hideEmpty: boolean, value: (key: string) => string): string[] {
  const set = new Set(chosen)
  return INFO_PANEL_SECTIONS[section]
    .map((f) => `${section}.${f}`)
    .filter((k) => set.has(k) && (!hideEmpty || value(k) !== ''))
}

/** A section is shown when it shows a field (without hide-empty: when any of its fields is chosen). */
export function sectionShown(section: InfoSection, chosen: string[], hideEmpty: boolean, value: (key: string) => string): boolean {
  return shownFields(section, chosen, hideEmpty, value).length > 0
}

const ORGANIZATION_LABELS: Record<string, string> = {
  e_title: 'file_info.detail_fields.title', e_headline: 'file_info.detail_fields.headline', comments: 'file_info.description',
  e_artist: 'file_info.detail_fields.creator', e_copyright: 'file_info.detail_fields.copyright',
}
const DETAIL_LABELED = new Set([
  'iccProfile', 'colorSpace', 'bitDepth', 'software', 'credit', 'source', 'usageTerms', 'rightsUrl', 'flash', 'whiteBalance',
  'exposureMode', 'exposureProgram', 'meteringMode', 'focalLength35mm', 'timeZone', 'direction', 'directionRef',
])

/** The label of a field ("GPS" is its own text). */
export function fieldLabel(key: string, t: (k: string) => string): string {
  const [section, field] = key.split('.')
  if (key === 'location.gps') return 'GPS'
  if (section === 'organization') return t(ORGANIZATION_LABELS[field] ?? `file_info.${field}`)
  return t(DETAIL_LABELED.has(field) ? `file_info.detail_fields.${field}` : `file_info.${field}`)
}

export const SECTION_TITLES: Record<InfoSection, string> = {
  organization: 'file_info.organization', file: 'file_info.file', capture: 'file_info.capture', location: 'file_info.location',
  source: 'file_info.source_metadata',
}
/** The switch of the panel part that holds a section. */
export const SECTION_SWITCH: Record<InfoSection, 'showOrganization' | 'showBasicInfo' | 'showMetadata' | 'showMap' | 'showSourceMetadata'> = {
  organization: 'showOrganization', file: 'showBasicInfo', capture: 'showMetadata', location: 'showMap', source: 'showSourceMetadata',
}
