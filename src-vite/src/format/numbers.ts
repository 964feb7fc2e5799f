// Sizes, dimensions, ratios, durations, coordinates and camera texts as every view shows them.

const UNITS = ['KB', 'MB', 'GB', 'TB']

export function formatFileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(Number(bytes))) return ''
  const b = Number(bytes)
  if (b === 0) return '0 KB'
  const n = Math.min(Math.max(Math.floor(Math.log(b) / Math.log(1024)) - 1, 0), UNITS.length - 1)
  const v = b / Math.pow(1024, n + 1)
  return `${n === 0 ? Math.round(v) : v.toFixed(2)} ${UNITS[n]}`
}

export const unitSize = (f: { size?: number | null; companion_size?: number | null }) =>
  (f.size ?? 0) + (f.companion_size ?? 0)

const NAMED_RATIOS: [string, number][] = [
  ['1:1', 1], ['2:1', 2], ['1:2', 0.5], ['4:3', 4 / 3], ['3:4', 3 / 4], ['3:2', 3 / 2], ['2:3', 2 / 3],
  ['16:9', 16 / 9], ['9:16', 9 / 16], ['16:10', 16 / 10], ['10:16', 10 / 16], ['5:4', 5 / 4],
]
const gcd = (a: number, b: number): number => (b ? gcd(b, a % b) : a)

export function aspectRatio(w: number, h: number): string {
  if (!(w > 0) || !(h > 0)) return ''
  const r = w / h
  const named = NAMED_RATIOS.find(([, v]) => Math.abs(v - r) <= 0.001)
  if (named) return named[0]
  const g = gcd(Math.round(w), Math.round(h))
  const a = Math.round(w) / g
  const b = Math.round(h) / g
  if (a <= 20 && b <= 20) return `${a}:${b}`
  return `${r.toFixed(2)}:1`
}

const numberFormats = new Map<string, Intl.NumberFormat>()

/**
 * The locale's number format, made once per locale: making one costs far more than using it, and
 * a grid's labels or a status bar's summary format at every render.
 */
export function numberFormat(locale?: string): Intl.NumberFormat {
  const key = locale || ''
  let f = numberFormats.get(key)
  if (!f) {
    try {
      f = new Intl.NumberFormat(locale || undefined)
    } catch {
      f = new Intl.NumberFormat()
    }
    numberFormats.set(key, f)
  }
  return f
}

/** Megapixels with one decimal from a million pixels up; below that the pixel count ("60,000 px"). */
export function formatPixelCount(w: number | null | undefined, h: number | null | undefined, locale?: string): string {
  const width = Number(w)
  const height = Number(h)
  if (!(width > 0) || !(height > 0)) return ''
  const pixels = width * height
  return pixels >= 1_000_000 ? `${(pixels / 1_000_000).toFixed(1)} MP` : `${numberFormat(locale).format(pixels)} px`
}

export function formatDimensions(w: number, h: number, withRatio = false, locale?: string): string {
  if (!(w > 0) || !(h > 0)) return ''
  let text = `${w} × ${h}`
  if (withRatio) text += ` · ${aspectRatio(w, h)} (${formatPixelCount(w, h, locale)})`
  return text
}

const two = (n: number) => String(n).padStart(2, '0')

/** Video durations only (positive seconds): h:mm:ss from an hour on, else m:ss. */
export function formatDuration(seconds: number | null | undefined): string {
  const s = Number(seconds)
  if (!(s > 0)) return ''
  const total = Math.floor(s)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const sec = total % 60
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`
}

function dms(value: number, pos: string, neg: string): string {
  // Rounded to a hundredth of an arc second first, so 59.999″ never shows as 60.00″.
  const units = Math.round(Math.abs(value) * 360_000)
  const deg = Math.floor(units / 360_000)
  const min = Math.floor((units % 360_000) / 6000)
  const sec = (units % 6000) / 100
  return `${deg}°${two(min)}′${sec.toFixed(2).padStart(5, '0')}″ ${value < 0 ? neg : pos}`
}

export function formatCoordinates(lat: number | null | undefined, lon: number | null | undefined): string {
  if (lat === null || lat === undefined || lon === null || lon === undefined) return ''
  const a = Number(lat)
  const o = Number(lon)
  if (!Number.isFinite(a) || !Number.isFinite(o) || Math.abs(a) > 90 || Math.abs(o) > 180) return ''
  return `${dms(a, 'N', 'S')}, ${dms(o, 'E', 'W')}`
}

export function formatCamera(make?: string | null, model?: string | null): string {
  const mk = (make ?? '').trim()
  const md = (model ?? '').trim()
  if (!md) return mk
  if (!mk || md.toLowerCase().includes(mk.toLowerCase())) return md
  return `${mk} ${md}`
}

/** Every number inside a text rounded to at most two decimals ("4.00000 mm" → "4 mm"). */
const roundNumbers = (text: string) =>
  text.replace(/-?\d+\.\d+/g, (n) => String(Math.round(Number(n) * 100) / 100))

export function formatExposure(f: {
  focal_length?: string | number | null
  exposure_time?: string | number | null
  f_number?: string | number | null
  iso_speed?: string | number | null
  exposure_bias?: string | number | null
}): string {
  const parts: string[] = []
  const add = (v: unknown) => {
    if (v !== null && v !== undefined && String(v).trim() !== '') parts.push(roundNumbers(String(v).trim()))
  }
  add(f.focal_length)
  add(f.exposure_time)
  add(f.f_number)
  if (f.iso_speed !== null && f.iso_speed !== undefined && String(f.iso_speed) !== '') add(`ISO ${f.iso_speed}`)
  add(f.exposure_bias)
  return parts.join(', ')
}

/** Long names lose their middle to "...", keeping the extension. */
export function shortenFileName(name: string, limit = 16): string {
  if (name.length <= limit) return name
  const dot = name.lastIndexOf('.')
  const ext = dot > 0 ? name.slice(dot) : ''
  const stem = dot > 0 ? name.slice(0, dot) : name
  const room = limit - 3 - ext.length
  if (ext && room <= 0) return name.slice(0, limit - 3) + '...'
  const front = Math.ceil(room / 2)
  const back = room - front
  return stem.slice(0, front) + '...' + (back > 0 ? stem.slice(stem.length - back) : '') + ext
}

export const isValidFileName = (name: string) => !/[\\/:*?"<>|]/.test(name)

const regionNamers = new Map<string, Intl.DisplayNames>()

export function regionName(code: string, language: string): string {
  try {
    let namer = regionNamers.get(language)
    if (!namer) {
      namer = new Intl.DisplayNames([language], { type: 'region' })
      regionNamers.set(language, namer)
    }
    return namer.of(code.toUpperCase()) ?? code
  } catch {
    return code
  }
}
