// The parameters of a library query: their defaults, the defaults the toolbar's settings give,
// and the random seed that one reload shares between all of its page, count and id queries.

export interface QueryParams {
  searchFileType: number
  sortType: number
  sortOrder: number
  randomSeed: number
  searchFileName: string
  searchAllSubfolders: string
  searchFolder: string
  startDate: number
  endDate: number
  calendarSort: number
  folderSort: number
  categorySort: number
  make: string
  model: string
  lensMake: string
  lensModel: string
  locationAdmin1: string
  locationName: string
  isFavorite: boolean
  rating: number
  cullingFlag: number
  tagId: number
  personId: number
  gpsMinLat: number | null
  gpsMaxLat: number | null
  gpsMinLon: number | null
  gpsMaxLon: number | null
}

export const SortType = { TAKEN: 0, CREATED: 1, MODIFIED: 2, NAME: 3, SIZE: 4, DIMENSION: 5, DURATION: 6, RANDOM: 7, ADDED: 8, SCAN: 9 } as const

export const GroupBy = {
  NONE: 0, FOLDER: 1, DAY: 2, MONTH: 3, RATING: 4, LOCATION: 5, CAMERA: 6, LENS: 7, YEAR: 8, FILE_TYPE: 9, CULLING: 10,
} as const

/** The file types a file type filter keeps (1 images, 2 videos, 4 RAW); none or all of them means all. */
export const fileTypeBits = (fileType: number) => Number(fileType) & 7
export const filtersFileTypes = (fileType: number) => fileTypeBits(fileType) !== 0 && fileTypeBits(fileType) !== 7

/** The toolbar's filter leaves files out: some file types only, or favourites only. */
export const filterNarrows = (search: { fileType: number; favoritesOnly: boolean }) =>
  filtersFileTypes(search.fileType) || !!search.favoritesOnly

export function defaultQueryParams(): QueryParams {
  return {
    searchFileType: 0, sortType: 0, sortOrder: 0, randomSeed: 0, searchFileName: '', searchAllSubfolders: '',
    searchFolder: '', startDate: 0, endDate: 0, calendarSort: 0, folderSort: 0, categorySort: 0, make: '', model: '',
    lensMake: '', lensModel: '', locationAdmin1: '', locationName: '', isFavorite: false, rating: -1, cullingFlag: -1,
    tagId: 0, personId: 0, gpsMinLat: null, gpsMaxLat: null, gpsMinLon: null, gpsMaxLon: null,
  }
}

/** A fresh seed for one reload: a random 32-bit number modulo 2147483647. */
export function newRandomSeed(random: () => number = Math.random): number {
  return Math.floor(random() * 0x100000000) % 2147483647
}

export interface QuerySettings {
  search: { fileType: number; sortType: number; sortOrder: number; favoritesOnly: boolean; groupBy: number }
  settings: { calendarSort: number; folderSort: number; locationSort: number; cameraSort: number }
}

/** The sort a group needs to list its categories (places, cameras) in the user's order. */
export function categorySortFor(groupBy: number, s: QuerySettings['settings']): number {
  if (groupBy === GroupBy.LOCATION) return s.locationSort
  if (groupBy === GroupBy.CAMERA || groupBy === GroupBy.LENS) return s.cameraSort
  return 0
}

/** The view's own parameters over the defaults the toolbar settings give. */
export function ordinaryQuery(
  own: Partial<QueryParams>,
  s: QuerySettings,
  o: { seed: number; groupBy: number; favoritesAllowed: boolean },
): QueryParams {
  return {
    ...defaultQueryParams(),
    searchFileType: s.search.fileType,
    sortType: s.search.sortType,
    sortOrder: s.search.sortOrder,
    calendarSort: s.settings.calendarSort,
    folderSort: s.settings.folderSort,
    categorySort: categorySortFor(o.groupBy, s.settings),
    isFavorite: o.favoritesAllowed && s.search.favoritesOnly,
    ...own,
    randomSeed: o.seed,
  }
}

/** Grouping applies above NONE, never to a random sort, the filmstrip, temporary modes or search lists. */
export function effectiveGroupBy(
  groupBy: number,
  o: { sortType: number; filmstrip: boolean; temporaryMode: boolean; liveScan: boolean; source: string },
): number {
  if (groupBy <= GroupBy.NONE || o.sortType === SortType.RANDOM) return GroupBy.NONE
  if (o.filmstrip || o.temporaryMode || o.liveScan || o.source === 'search') return GroupBy.NONE
  return groupBy
}
