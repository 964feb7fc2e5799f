// The collections tray's and the collection dialog's rules, kept pure: free default names, the
// filter, the neighbour that takes a deleted collection's place, the order after a drag and what a
// refused name means.
import { freeIndex } from '../tags/tree'

export interface CollectionItem { id: number; name: string; sortOrder: number }

export const COLLECTION_NAME_MAX = 64
/** More collections than this show the filter box. */
export const FILTER_ABOVE = 10

/**
 * "Collection {index}" from `from` upward, the first whose name is free: the database refuses a
 * name that exists (whatever its case), so a fixed index made the second drop on the new-collection
 * entry, or New after a deletion, fail and the dropped files went nowhere.
 */
export function defaultCollectionName(list: { name: string }[], from: number, nameOf: (index: number) => string): string {
  return nameOf(freeIndex(list.map((c) => c.name), from, nameOf))
}

/** The collections whose name holds the text, whatever its case. */
export function filterCollections<T extends { name: string }>(list: T[], text: string): T[] {
  const needle = text.trim().toLocaleLowerCase()
  return needle ? list.filter((c) => c.name.toLocaleLowerCase().includes(needle)) : list
}

/** The collection selected after `id` is deleted: the one below it, else the one above, else none. */
export function neighbourAfterDelete(list: { id: number }[], id: number): number | null {
  const i = list.findIndex((c) => c.id === id)
  if (i < 0) return null
  return list[i + 1]?.id ?? list[i - 1]?.id ?? null
}

/** Every collection with its new index as its sortOrder, after one moved from `from` to `to`. */
export function reorderedItems(list: { id: number }[], from: number, to: number): { id: number; sortOrder: number }[] {
  const next = [...list]
  const [moved] = next.splice(from, 1)
  if (moved) next.splice(to, 0, moved)
  return next.map((c, i) => ({ id: c.id, sortOrder: i }))
}

/** The catalogue key of a refused name: a name that exists, or any other failure. */
export const nameErrorKey = (e: unknown) =>
  String(e instanceof Error ? e.message : e).includes('already exists') ? 'collection.name_exists' : 'collection.name_save_failed'

/** The largest number of collections the settings allow (at least 1). */
export const collectionLimit = (setting: unknown) => Math.max(1, Number(setting) || 100)
