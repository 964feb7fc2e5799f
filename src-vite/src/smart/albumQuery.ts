// What a smart album asks of the library: the smart query parameters of its list, of its count
// and of its cover, and the sort and group of the content view while it is shown (the album's
// own, edited there in place of the global ones).
import { smartDefinition } from './rules'

export interface ListSettings {
  folderSort?: number
  calendarSort?: number
}

const int = (v: unknown) => (Number.isInteger(Number(v)) ? Number(v) : 0)

/** The album's rule set and order, without filters; null when it has no rule. */
export function smartBaseParams(a: Record<string, any>, s: ListSettings): Record<string, unknown> | null {
  const d = smartDefinition(a)
  if (d.rules.length === 0) return null
  return {
    version: d.version, match: d.match, rules: d.rules, sortType: d.sortType, sortOrder: d.sortOrder,
    folderSort: int(s.folderSort), calendarSort: int(s.calendarSort), categorySort: 0,
  }
}

/** The list's parameters: the toolbar's filters, a seed and the group the view uses. */
export function smartListParams(
  a: Record<string, any>, s: ListSettings & { favoritesOnly?: boolean; fileType?: number }, seed: number, groupBy: number,
): Record<string, unknown> | null {
  const base = smartBaseParams(a, s)
  if (!base) return null
  return {
    ...base, favoritesOnly: !!s.favoritesOnly, fileType: int(s.fileType), randomSeed: seed, groupBy,
    gpsMinLat: null, gpsMaxLat: null, gpsMinLon: null, gpsMaxLon: null,
  }
}

/** The cover's query: the first file of the album whatever the toolbar filters. */
export function smartCoverParams(a: Record<string, any>, s: ListSettings, seed: number): Record<string, unknown> | null {
  const base = smartBaseParams(a, s)
  return base ? { ...base, favoritesOnly: false, fileType: 0, randomSeed: seed, groupBy: 0 } : null
}

/** The custom smart album the sidebar has chosen, when it exists. */
export function chosenSmartAlbum(s: { smartAlbum: { type: string; id: unknown }; smartAlbums: Record<string, any>[] }) {
  if (s.smartAlbum?.type !== 'custom') return null
  return s.smartAlbums.find((x) => x.id === s.smartAlbum.id) ?? null
}

export interface SortGroup {
  sortType: number
  sortOrder: number
  groupBy: number
}

/** The sort and group the content view uses: the shown smart album's own, else the global ones. */
export function viewSortGroup(album: Record<string, any> | null, search: SortGroup): SortGroup {
  if (!album) return { sortType: search.sortType, sortOrder: search.sortOrder, groupBy: search.groupBy }
  const d = smartDefinition(album)
  return { sortType: d.sortType, sortOrder: d.sortOrder, groupBy: d.groupType }
}

/** Changes the shown album's own sort or group (the global ones stay as they are). */
export function setAlbumSortGroup(album: Record<string, any>, change: Partial<SortGroup>, nowSeconds = Math.floor(Date.now() / 1000)) {
  const d = smartDefinition(album)
  if (change.sortType !== undefined || change.sortOrder !== undefined) {
    album.sort = { type: change.sortType ?? d.sortType, order: change.sortOrder ?? d.sortOrder }
  }
  if (change.groupBy !== undefined) album.group = { type: change.groupBy }
  album.updatedAt = nowSeconds
}

/** The album's sort differs from the global one: the sort menu marks it. */
export const sortDiffers = (album: Record<string, any> | null, search: SortGroup) => {
  if (!album) return false
  const d = smartDefinition(album)
  return d.sortType !== search.sortType || d.sortOrder !== search.sortOrder
}
