// The checks the main window runs on start and after every library switch: a corrupted database
// shows only its message; a library without albums offers only the album view.
import { call } from '../ipc/call'
import { availability } from '../media/availability'
import type { ReachableAlbum } from './reachability'

export interface StartupCheckResult {
  corrupted: boolean
  empty: boolean
  albums: ReachableAlbum[]
}

export async function runStartupChecks(libraryId: string | null): Promise<StartupCheckResult> {
  let corrupted = false
  try {
    corrupted = (await call<boolean>('is_database_corrupted')) === true
  } catch (e) {
    console.error('Failed to check the database:', e)
  }
  if (corrupted) return { corrupted, empty: false, albums: [] }
  const albums = await call<ReachableAlbum[] | null>('get_all_albums', { refreshAccessibility: false })
  if (!Array.isArray(albums)) return { corrupted, empty: false, albums: [] }
  if (libraryId) {
    for (const a of albums) if (typeof a.is_accessible === 'boolean') availability.setAlbum(libraryId, a.id, a.is_accessible)
  }
  return { corrupted, empty: albums.length === 0, albums }
}
