// When the window gains focus, albums last seen unreachable are checked again one after another;
// one that came back is reloaded and announced. One run per library at a time; a library change
// ends a run at its next step.
import { emit } from '../host'
import { call } from '../ipc/call'
import { availability } from '../media/availability'
import { markAlbumReachability, type ReachableAlbum } from './reachability'

export function createOfflineRecheck(currentLibraryId: () => string | null) {
  const running = new Set<string>()

  return async function recheck(): Promise<void> {
    const lib = currentLibraryId()
    if (!lib || running.has(lib)) return
    running.add(lib)
    try {
      for (const albumId of availability.unreachableAlbums(lib)) {
        if (currentLibraryId() !== lib) return
        const reachable = (await call<boolean>('check_album_accessibility', { albumId })) === true
        if (!reachable || currentLibraryId() !== lib) continue
        const album = await call<ReachableAlbum | null>('get_album', { albumId })
        if (!album || currentLibraryId() !== lib) continue
        markAlbumReachability(album, true, lib, currentLibraryId(), { previousAvailable: false })
        await emit('albums-refreshed', { albums: [album], refreshFolders: false, libraryId: lib })
      }
    } catch (e) {
      console.error('Failed to recheck offline album:', e)
    } finally {
      running.delete(lib)
    }
  }
}
