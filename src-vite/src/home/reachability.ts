// Marking an album reachable or not: the registry learns it, and the views hear of it when it
// changed (or when an album came back and folder marks under it were cleared).
import { emit } from '../host'
import { availability } from '../media/availability'

export interface ReachableAlbum {
  id: number
  path: string
  is_accessible?: boolean
}

export function markAlbumReachability(
  album: ReachableAlbum,
  available: boolean,
  libraryId: string | null,
  currentLibraryId: string | null,
  o: { previousAvailable?: boolean; selectionChanged?: boolean } = {},
): boolean {
  if (!libraryId || libraryId !== currentLibraryId) return false
  const previous = o.previousAvailable ?? availability.albumAccessible(libraryId, album.id) ?? available
  album.is_accessible = available
  availability.setAlbum(libraryId, album.id, available)
  const cleared = available && availability.clearUnder(libraryId, album.path)
  if (previous === available && !cleared) return false
  emit('album-accessibility-changed', {
    albumId: album.id,
    rootPath: album.path,
    available,
    libraryId,
    selectionChanged: o.selectionChanged ?? false,
  }).catch((e) => console.error('Failed to announce album accessibility:', e))
  return true
}
