// Dates in the user's locale: the interface language when the setting says so, otherwise the
// system's regional locale, the browser's language as the last resort.
export type DateStyle =
  | 'year' | 'month' | 'date' | 'date_long' | 'month_date' | 'date_long_with_weekday' | 'date_time' | 'date_time_long'

const STYLES: Record<DateStyle, Intl.DateTimeFormatOptions> = {
  year: { year: 'numeric' },
  month: { year: 'numeric', month: 'long' },
  date: { dateStyle: 'short' },
  date_long: { dateStyle: 'long' },
  month_date: { month: 'long', day: 'numeric' },
  date_long_with_weekday: { dateStyle: 'full' },
  date_time: { dateStyle: 'short', timeStyle: 'medium' },
  date_time_long: { dateStyle: 'long', timeStyle: 'medium' },
}

const formatters = new Map<string, Intl.DateTimeFormat>()

function formatter(locale: string, style: DateStyle): Intl.DateTimeFormat {
  const key = `${locale}|${style}`
  let f = formatters.get(key)
  if (!f) {
    try {
      f = new Intl.DateTimeFormat(locale || undefined, STYLES[style])
    } catch {
      f = new Intl.DateTimeFormat(undefined, STYLES[style])
    }
    formatters.set(key, f)
  }
  return f
}

export function dateLocale(o: { dateTimeFormat: number; language: string; systemLocale: string }): string {
  if (o.dateTimeFormat === 1) return o.language
  const browser = typeof navigator !== 'undefined' ? navigator.language : 'en'
  return (o.systemLocale || browser || 'en').replace(/_/g, '-').split('.')[0]
}

/** Unix seconds in a date style; missing or non-numeric times give ''. */
export function formatDate(seconds: unknown, style: DateStyle, locale: string): string {
  if (seconds === null || seconds === undefined || seconds === '') return ''
  const n = Number(seconds)
  if (!Number.isFinite(n)) return ''
  return formatter(locale, style).format(new Date(n * 1000))
}

export type RelativeUnit = 'just_now' | 'seconds' | 'minutes' | 'hours' | 'days' | 'weeks' | 'months' | 'years'

/** The catalogue key under format.relative_time and its count for an age in seconds. */
export function relativeTime(ageSeconds: number): { unit: RelativeUnit; count: number } {
  const s = Math.max(0, ageSeconds)
  if (s < 10) return { unit: 'just_now', count: 0 }
  if (s < 60) return { unit: 'seconds', count: Math.floor(s) }
  const minutes = s / 60
  if (minutes < 60) return { unit: 'minutes', count: Math.floor(minutes) }
  const hours = minutes / 60
  if (hours < 24) return { unit: 'hours', count: Math.floor(hours) }
  const days = hours / 24
  if (days < 7) return { unit: 'days', count: Math.floor(days) }
  if (days / 7 < 4) return { unit: 'weeks', count: Math.floor(days / 7) }
  if (days / 30 < 12) return { unit: 'months', count: Math.floor(days / 30) }
  return { unit: 'years', count: Math.floor(days / 365) }
}
