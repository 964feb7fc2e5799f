// The places view's list, kept pure: regions keyed by country and region, the filter (by region,
// by the country's name in the interface language, or by place), and what a new list keeps of the
// stored selection.
import type { LocationRegion } from '../ipc/categoryAnswers'

export interface LocationSelection {
  cc: string | null
  admin1: string | null
  name: string | null
}

/** Two regions of one name in two countries are two regions. */
export const regionKey = (r: { cc: string | null; admin1: string | null }) => `${r.cc ?? ''}\u0000${r.admin1 ?? ''}`
export const sameRegion = (a: { cc: string | null; admin1: string | null }, b: { cc: string | null; admin1: string | null }) =>
  (a.cc ?? '') === (b.cc ?? '') && (a.admin1 ?? '') === (b.admin1 ?? '')

export const regionTotal = (r: LocationRegion) => r.counts.reduce((s, n) => s + (Number(n) || 0), 0)

const namers = new Map<string, Intl.DisplayNames | null>()
/** A country's name in the interface language, or its code when the language has none. */
export function countryName(cc: string, locale: string): string {
  if (!cc) return ''
  let namer = namers.get(locale)
  if (namer === undefined) {
    try {
      namer = new Intl.DisplayNames([locale || 'en'], { type: 'region' })
    } catch {
      namer = null
    }
    namers.set(locale, namer)
  }
  try {
    return namer?.of(cc.toUpperCase()) ?? cc
  } catch {
    return cc
  }
}

/** The regions a filter text keeps: a region matching by name or country whole, else its matching places alone. */
export function filterRegions(regions: LocationRegion[], text: string, locale: string): LocationRegion[] {
  const needle = text.trim().toLocaleLowerCase()
  if (!needle) return regions
  const out: LocationRegion[] = []
  for (const r of regions) {
    if (r.admin1.toLocaleLowerCase().includes(needle) || countryName(r.cc, locale).toLocaleLowerCase().includes(needle)) {
      out.push(r)
      continue
    }
    const keep = r.names.map((n, i) => i).filter((i) => r.names[i].toLocaleLowerCase().includes(needle))
    if (keep.length > 0) out.push({ ...r, names: keep.map((i) => r.names[i]), counts: keep.map((i) => r.counts[i]) })
  }
  return out
}

/**
 * The stored selection against a new list: a region no longer there clears it, a place no longer
 * in its region clears the place; `expand` is the region to show open.
 */
export function reconcileLocation(sel: LocationSelection, regions: LocationRegion[]): { selection: LocationSelection; expand: string | null } {
  const none = { selection: { cc: null, admin1: null, name: null }, expand: null }
  if (regions.length === 0) return none
  if (!sel.admin1) return { selection: sel, expand: null }
  const region = regions.find((r) => sameRegion(r, sel))
  if (!region) return none
  const name = sel.name && region.names.includes(sel.name) ? sel.name : null
  return { selection: { cc: region.cc, admin1: region.admin1, name }, expand: regionKey(region) }
}
