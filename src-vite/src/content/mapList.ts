// What the map view is given of the content's list: the kind of source with its parameters, or
// the ids of a list the interface holds (search results).
import type { QuerySource } from './sources'
import type { MapSource } from '../map/points'

/** The map's source of a list that the back end queries; null for the others. */
export function queriedMapSource(src: QuerySource | null): MapSource | null {
  return src && src.kind !== 'search' && src.params ? { kind: src.kind, params: src.params, collectionId: src.collectionId ?? null, fileIds: null } : null
}

export async function mapSourceOf(src: QuerySource | null): Promise<MapSource | null> {
  if (!src) return null
  const queried = queriedMapSource(src)
  if (queried) return queried
  const ids = await src.fileIds().catch(() => null)
  return Array.isArray(ids) ? { kind: 'search', params: {}, collectionId: null, fileIds: ids } : null
}

/** Two map sources that list the same files: the map need not load again. */
export const sameMapSource = (a: MapSource | null, b: MapSource | null) => JSON.stringify(a) === JSON.stringify(b)
