// The calendar's data: the back end's ["YYYY-MM-DD", count] pairs arranged as years → months →
// days, heat levels from the counts' own spread, the short count labels, and the rules of the
// selection ({year, month, date}; month −1 is the whole year, date −1 the whole month). Pure.

export interface CalendarDay { date: number; count: number }
export interface CalendarMonth { month: number; total: number; days: CalendarDay[] }
export interface CalendarYear { year: number; total: number; months: CalendarMonth[] }
export interface CalendarSelection { year: number | null; month: number | null; date: number | null }
export type CalendarView = 'years' | 'months' | 'days'

/** Ascending when the calendar sort is even, descending when odd. */
export const descending = (calendarSort: number) => Math.abs(Math.trunc(Number(calendarSort) || 0)) % 2 === 1

/** The pairs as a tree in the sort's order; entries whose year, month or day is not positive are left out. */
export function arrangeDates(pairs: unknown, calendarSort: number): CalendarYear[] {
  const years = new Map<number, Map<number, Map<number, number>>>()
  if (Array.isArray(pairs)) {
    for (const p of pairs) {
      if (!Array.isArray(p) || typeof p[0] !== 'string') continue
      const m = /^(-?\d+)-(-?\d+)-(-?\d+)$/.exec(p[0])
      const count = Number(p[1])
      if (!m || !Number.isFinite(count)) continue
      const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])]
      if (!(y > 0 && mo > 0 && mo <= 12 && d > 0 && d <= 31)) continue
      const months = years.get(y) ?? years.set(y, new Map()).get(y)!
      const days = months.get(mo) ?? months.set(mo, new Map()).get(mo)!
      days.set(d, (days.get(d) ?? 0) + count)
    }
  }
  const dir = descending(calendarSort) ? -1 : 1
  const order = <T>(entries: [number, T][]) => entries.sort((a, b) => dir * (a[0] - b[0]))
  return order([...years.entries()]).map(([year, months]) => {
    const ms = order([...months.entries()]).map(([month, days]) => {
      const ds = order([...days.entries()]).map(([date, count]) => ({ date, count }))
      return { month, total: ds.reduce((s, d) => s + d.count, 0), days: ds }
    })
    return { year, total: ms.reduce((s, m) => s + m.total, 0), months: ms }
  })
}

export type Thresholds = [number, number, number]

/** The 50th, 75th and 95th percentiles of the positive counts, when there are four or more and they rise strictly. */
export function thresholds(counts: number[]): Thresholds | null {
  const v = counts.filter((c) => c > 0).sort((a, b) => a - b)
  if (v.length < 4) return null
  const at = (p: number) => v[Math.max(0, Math.ceil(v.length * p) - 1)]
  const t: Thresholds = [at(0.5), at(0.75), at(0.95)]
  return t[0] < t[1] && t[1] < t[2] ? t : null
}

const FIXED: Record<'months' | 'days', [number, number]> = { months: [100, 1000], days: [10, 100] }

/** 0 for no files, else 1–4: below the first threshold 1, below the second 2, below the third 3, else 4. */
export function heatLevel(count: number, t: Thresholds | null, kind: 'months' | 'days'): number {
  if (!(count > 0)) return 0
  if (t) return count < t[0] ? 1 : count < t[1] ? 2 : count < t[2] ? 3 : 4
  const [a, b] = FIXED[kind]
  return count < a ? 1 : count < b ? 2 : 4
}

export const monthCountLabel = (n: number) => (n >= 10000 ? '9k+' : String(n))
export const dayCountLabel = (n: number) => (n >= 1000 ? '999+' : String(n))

export const monthTotals = (years: CalendarYear[]) => years.flatMap((y) => y.months.map((m) => m.total))
export const dayCounts = (years: CalendarYear[]) => years.flatMap((y) => y.months.flatMap((m) => m.days.map((d) => d.count)))

/** Whether the chosen year, month or day still has files. */
export function selectionExists(years: CalendarYear[], s: CalendarSelection): boolean {
  if (s.year == null) return true
  const y = years.find((v) => v.year === s.year)
  if (!y) return false
  if (s.month == null || s.month < 1) return true
  const m = y.months.find((v) => v.month === s.month)
  if (!m) return false
  if (s.date == null || s.date < 1) return true
  return m.days.some((d) => d.date === s.date)
}

/** The selection after switching to a tab: months show no single day; days need a month, the year's first (last when descending) with files. */
export function selectionForTab(view: CalendarView, s: CalendarSelection, years: CalendarYear[]): CalendarSelection {
  if (s.year == null) return s
  if (view === 'months' && s.date != null && s.date !== -1) return { ...s, date: -1 }
  if (view === 'days' && (s.month == null || s.month < 1)) {
    // The months are already in the sort's order: the first one shown is the one meant.
    const first = years.find((y) => y.year === s.year)?.months[0]
    return first ? { year: s.year, month: first.month, date: -1 } : s
  }
  return s
}

/** Blank cells before the 1st of a month (its weekday, Sunday 0) and its number of days. */
export function monthGrid(year: number, month: number): { lead: number; days: number } {
  return { lead: new Date(year, month - 1, 1).getDay(), days: new Date(year, month, 0).getDate() }
}

/**
 * The years last drawn for each library and order, kept for the page's life: a second opening of
 * the view draws them at once while its reload runs (at a million files the count takes seconds).
 */
const lastDrawn = new Map<string, CalendarYear[]>()
export const rememberedYears = (libraryId: string, calendarSort: number) => lastDrawn.get(`${libraryId}\n${calendarSort}`)
export function rememberYears(libraryId: string, calendarSort: number, years: CalendarYear[]) {
  lastDrawn.set(`${libraryId}\n${calendarSort}`, years)
}
