// A smart album's cover: the first file of its rules, unfiltered. Asked each time the album's list
// loads; written into the album's definition only when it changed, so that the saved state is
// not rewritten for nothing.
import { call } from '../ipc/call'
import { smartCoverParams, type ListSettings } from './albumQuery'

interface CoverStore {
  _libraryId: string | null
  smartAlbums: Record<string, any>[]
}

export async function refreshSmartCover(store: CoverStore, album: Record<string, any>, s: ListSettings, seed: number): Promise<void> {
  const params = smartCoverParams(album, s, seed)
  if (!params) return
  const lib = store._libraryId
  const files = await call<{ id: number }[] | null>('get_smart_query_files', { params, offset: 0, limit: 1 })
  if (!Array.isArray(files) || lib !== store._libraryId) return
  const id = Number.isInteger(files[0]?.id) ? files[0].id : null
  const target = store.smartAlbums.find((x) => x.id === album.id)
  if (target && (target.coverFileId ?? null) !== id) target.coverFileId = id
}
