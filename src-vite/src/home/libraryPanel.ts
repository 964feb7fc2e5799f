// The library panel's entries: library-wide views, ratings, culling flags and the eight subjects,
// each with the count it shows and what choosing it selects.

export const SUBJECTS: { id: string; prompt: string }[] = [
  { id: 'family', prompt: 'a group photo of multiple people of different ages including adults and children, family gathering or reunion' },
  { id: 'kids', prompt: 'a photo of young children or infant baby, toddler playing or smiling' },
  { id: 'pets', prompt: 'a close-up or indoor photo of a domestic pet dog or cat, animal portrait' },
  { id: 'portraits', prompt: 'a portrait or headshot of a single person, face clearly visible, shallow depth of field background blur' },
  { id: 'food', prompt: 'a top-down or close-up food photography of a plated dish or meal, restaurant or home cooking' },
  { id: 'sports', prompt: 'an action sports photo with motion blur or dynamic pose, people running jumping cycling or competing outdoors' },
  { id: 'landscape', prompt: 'a scenic landscape photo of nature, mountains, valley, ocean coast, forest, or open sky, no people' },
  { id: 'night', prompt: 'a nighttime or low-light photo with city lights, neon signs, street lights, or starry night sky' },
]

export const LibraryItem = {
  ALL: 'all-files',
  FAV: 'favorites',
  TODAY: 'on-this-day',
  RATINGS: 'ratings',
  CULLING: 'culling',
  SUBJECTS: 'subjects',
} as const

/** Rating items: every rated file, files without a rating value, unrated, and one to five stars. */
export const RatingFilter = { ALL: -2, NONE: -1, UNRATED: 0 } as const

export const CULLING_ITEMS = [
  { item: 'pick', label: 'culling.picks' },
  { item: 'reject', label: 'culling.rejected' },
  { item: 'unreviewed', label: 'culling.unreviewed' },
] as const

export interface LibraryCounts {
  all: number
  favorite: number
  today: number
  rated: number
  unrated: number
  ratings: Record<number, number>
  culling: { pick: number; reject: number; unreviewed: number }
}

/** The answer of get_library_visible_counts as the panel keeps it. */
export function libraryCountsFrom(a: Record<string, unknown>): LibraryCounts {
  const n = (k: string) => (typeof a[k] === 'number' ? (a[k] as number) : 0)
  return {
    all: n('all'),
    favorite: n('favorite'),
    today: n('today'),
    rated: n('rated'),
    unrated: n('unrated'),
    ratings: { 1: n('rating1'), 2: n('rating2'), 3: n('rating3'), 4: n('rating4'), 5: n('rating5') },
    culling: { pick: n('pick'), reject: n('reject'), unreviewed: n('unreviewed') },
  }
}

/** What choosing an entry selects, and the count request it makes. */
export type LibraryChoice =
  | { item: 'all-files' | 'favorites' | 'on-this-day' }
  | { item: 'ratings'; rating: number }
  | { item: 'culling'; cullingItem: string }
  | { item: 'subjects'; smartId: string }

export function countRequestFor(choice: LibraryChoice): Record<string, unknown> {
  return { source: 'library', ...choice }
}
