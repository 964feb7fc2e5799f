// What follows a change of files on disk: the touched albums are counted again (the album list
// and folder trees show the new counts), the library total is refreshed, and the content view
// lists its query again keeping the focus and selection it can.
import { call } from '../../ipc/call'

export interface RefreshDeps {
  libraryId: () => string | null
  emit: (event: string, payload?: unknown) => void
  /** Lists the query again in place; the selection and focus that still exist stay. */
  reloadInPlace: () => void
}

export async function refreshAfterChange(d: RefreshDeps, albumIds: Iterable<number | null | undefined>, o: { copiesIntoLibrary?: boolean } = {}) {
  const unique = [...new Set([...albumIds].filter((id): id is number => typeof id === 'number' && id > 0))]
  const albums = (await Promise.all(unique.map((albumId) => call<Record<string, unknown> | null>('recount_album', { albumId })))).filter((a) => !!a)
  d.emit('albums-refreshed', { libraryId: d.libraryId(), albums, refreshFolders: false, refreshCounts: true })
  d.emit('library-total-refreshed', { source: 'content' })
  if (o.copiesIntoLibrary) d.emit('refresh-content')
  d.reloadInPlace()
}
