// The information panel's own texts: compass directions, the direction reference, GPS with
// altitude and the place line. Sizes, dimensions, coordinates and cameras come from ../format.
import { formatCoordinates, regionName } from '../format/numbers'

const COMPASS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW']

/** A number as the file stores it: decimal, or a rational "1798/5" as EXIF writes one. */
export function parseExifNumber(value: unknown): number {
  const text = String(value ?? '').trim()
  if (!text) return NaN
  const m = /^(-?\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)$/.exec(text)
  if (m) return Number(m[2]) === 0 ? NaN : Number(m[1]) / Number(m[2])
  return Number(text.replace(/\s*(°|deg|degrees)$/i, ''))
}

/** "NE 45°": the nearest of the eight compass points and the degrees; nothing outside 0–360. */
export function formatCompass(value: unknown): string {
  const deg = parseExifNumber(value)
  if (!Number.isFinite(deg) || deg < 0 || deg > 360) return ''
  const point = COMPASS[Math.round(deg / 45) % 8]
  return `${point} ${Math.round(deg * 100) / 100}°`
}

/** The catalogue key of a direction reference ("T", "M" or their long forms), else the text itself. */
export function directionRefText(value: unknown, t: (key: string) => string): string {
  const text = String(value ?? '').trim()
  const upper = text.toUpperCase()
  // The file's reader writes the EXIF names ("True direction", "Magnetic direction").
  if (upper === 'T' || upper === 'TRUE NORTH' || upper === 'TRUE DIRECTION') return t('file_info.true_north')
  if (upper === 'M' || upper === 'MAGNETIC NORTH' || upper === 'MAGNETIC DIRECTION') return t('file_info.magnetic_north')
  return text
}

export const validCoordinates = (lat: unknown, lon: unknown): boolean => {
  if (lat === null || lat === undefined || lon === null || lon === undefined || lat === '' || lon === '') return false
  const a = Number(lat)
  const o = Number(lon)
  return Number.isFinite(a) && Number.isFinite(o) && Math.abs(a) <= 90 && Math.abs(o) <= 180
}

/** Degrees, minutes and seconds, then the altitude in metres when the file has one. */
export function formatGps(f: { gps_latitude?: number | null; gps_longitude?: number | null; gps_altitude?: number | null }): string {
  if (!validCoordinates(f.gps_latitude, f.gps_longitude)) return ''
  const text = formatCoordinates(f.gps_latitude, f.gps_longitude)
  const alt = f.gps_altitude
  if (alt === null || alt === undefined || !Number.isFinite(Number(alt))) return text
  return `${text}, ${Math.round(Number(alt) * 10) / 10} m`
}

/** Name, admin2, admin1 and the country's name in the interface language, joined by ", ". */
export function formatPlace(
  f: { geo_name?: string | null; geo_admin2?: string | null; geo_admin1?: string | null; geo_cc?: string | null },
  language: string,
): string {
  const parts = [f.geo_name, f.geo_admin2, f.geo_admin1].map((p) => (p ?? '').trim()).filter((p) => p !== '')
  const cc = (f.geo_cc ?? '').trim()
  if (cc) parts.push(regionName(cc, language || 'en'))
  return parts.join(', ')
}

/** The status bar's short place: the name, else admin2, admin1 or the country code. */
export function shortPlace(f: { geo_name?: string | null; geo_admin2?: string | null; geo_admin1?: string | null; geo_cc?: string | null }): string {
  for (const p of [f.geo_name, f.geo_admin2, f.geo_admin1, f.geo_cc]) if (p && p.trim()) return p.trim()
  return ''
}

/** Only http, https and mailto links are offered as links; anything else stays plain text. */
export function isOpenableLink(url: string): boolean {
  return /^(https?:\/\/|mailto:)/i.test(url.trim())
}
