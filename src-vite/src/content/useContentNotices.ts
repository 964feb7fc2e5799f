// What the back end and the other windows tell the content view: thumbnails and records that
// changed, scans, deleted files, renamed albums, drops into collections and folders. Each notice
// updates the list in place where it can and lists it again where it must.
import { onMounted, watch } from 'vue'
import { call } from '../ipc/call'
import { emit as emitEvent } from '../host'
import { useEventListeners } from '../composables/useEventListeners'
import { SidebarView } from '../home/sidebar'
import type { ImportTarget } from './actions/imports'
import type { TemporaryMode } from './temporaryModes'
import type { ContentList } from './contentList'
import type { ContentThumbs } from './useContentThumbs'
import type { ListLoading } from './useListLoading'

export function useContentNotices(list: ContentList, o: {
  config: any
  library: any
  thumbs: ContentThumbs
  loading: ListLoading
  temporaryMode: () => TemporaryMode | null
  loadTemporary: (m: TemporaryMode) => unknown
  shownAlbumId: () => number
  organize: { filesDropped: (p: { collectionId?: number | null; fileIds?: number[] } | null) => unknown }
  fileChanges: { importInto: (p: ImportTarget) => unknown; pasteInto: (p: ImportTarget) => unknown }
  libraryEmpty: () => boolean
  reconcileFailed: () => void
}) {
  const { config, library } = o
  const { scheduleReload } = o.loading
  const { slots, fileAt, listVersion, title } = list

  // RAW pairs grouped or not, or another library: the back end pairs the files again, then the
  // list reloads. The library the view first sees is no change of library: the store reads its id
  // once at start, before or after the view is made, and pairing it then listed everything twice
  // while the window opened. A switch clears the id on its way to the next library, which is
  // compared with the last one the view saw.
  let reconcile: Promise<unknown> = Promise.resolve()
  let pairedLibrary = library._libraryId
  watch(
    () => [config.settings.groupRawJpegPairs, library._libraryId] as const,
    ([enabled, libraryId], old) => {
      if (!libraryId) return
      const libraryChanged = pairedLibrary !== null && libraryId !== pairedLibrary
      pairedLibrary = libraryId
      if (!libraryChanged && old[0] === enabled) return
      reconcile = reconcile.then(async () => {
        try {
          await call('reconcile_raw_jpeg_pairs', { libraryId, enabled: !!enabled })
        } catch (e) {
          console.error('Failed to reconcile RAW+JPEG pairs:', e)
          o.reconcileFailed()
        }
        scheduleReload()
        void emitEvent('library-total-refreshed', { source: 'content' }).catch(() => undefined)
      })
    },
  )

  const follow = useEventListeners()
  onMounted(async () => {
    await Promise.all([
      follow('thumbnail_ready', o.thumbs.onThumbnailReady),
      // The shown album's scan: its size follows the scan, and its live view asks for new records.
      follow<{ album_id?: number; current_size?: number } | null>('index_progress', (p) => {
        if (!p || p.album_id !== o.shownAlbumId() || library.index.albumQueue[0] !== p.album_id) return
        if (typeof p.current_size === 'number') list.totalSize.value = p.current_size
        list.live?.poke()
      }),
      follow<{ source?: string } | null>('library-total-refreshed', (p) => {
        if (p?.source !== 'content' && config.main.sidebarIndex === SidebarView.ALBUM && !o.temporaryMode()) scheduleReload({ inPlace: true })
      }),
      follow('refresh-content', () => scheduleReload()),
      follow<{ collectionId?: number | null; fileIds?: number[] } | null>('collection-files-dropped', (p) => o.organize.filesDropped(p)),
      follow<ImportTarget | null>('import-files-to-folder', (p) => p && void o.fileChanges.importInto(p)),
      follow<ImportTarget | null>('paste-clipboard-to-folder', (p) => p && void o.fileChanges.pasteInto(p)),
      follow<{ source?: string } | null>('files-deleted', (p) => {
        if (p?.source === 'content') return
        // A temporary mode lists its own query again rather than going back to the sidebar's.
        const m = o.temporaryMode()
        if (m) void o.loadTemporary(m)
        else scheduleReload()
      }),
      follow<{ albumId?: number; filtersChanged?: boolean; name?: string }>('album-updated', (p) => {
        if (p?.filtersChanged) {
          library.clearLazySidebarCounts()
          scheduleReload()
        } else if (p?.name) {
          slots.value.forEach((_s, i) => {
            const f = fileAt(i)
            if (f && f.album_id === p.albumId) f.album_name = p.name
          })
          // The renamed album is the one shown: its name leads the title.
          const v = list.view.value
          if (v?.kind === 'query' && v.album?.id === p.albumId && !o.temporaryMode() && title.value.length > 0) {
            v.album.name = p.name
            title.value = [p.name, ...title.value.slice(1)]
          }
          listVersion.value++
        }
      }),
      follow<{ libraryId?: string; albumId?: number; selectionChanged?: boolean }>('album-accessibility-changed', (p) => {
        if (p?.libraryId === library._libraryId && !p.selectionChanged && config.main.sidebarIndex === SidebarView.ALBUM && library.album.id === p.albumId) scheduleReload()
      }),
      // The shown album finished its scan: its list is read again with everything the scan found.
      follow<{ album_id?: number; library_id?: string } | null>('index_finished', (p) => {
        if (!p || (p.library_id && p.library_id !== library._libraryId)) return
        if (config.main.sidebarIndex === SidebarView.ALBUM && library.album.id === p.album_id) setTimeout(scheduleReload, 200)
      }),
      follow('face_index_progress', () => {
        if (config.main.sidebarIndex === SidebarView.PERSON) {
          slots.value = []
          list.total.value = 0
          listVersion.value++
        }
      }),
    ])
    if (o.libraryEmpty()) o.loading.reportStartupReady()
    else if (library._initialized) scheduleReload()
  })
  watch(o.libraryEmpty, (empty) => (empty ? o.loading.reportStartupReady() : scheduleReload()))
}
