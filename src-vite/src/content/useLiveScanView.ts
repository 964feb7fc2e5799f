// The content view while the shown album scans: placeholders up to what the scan discovered,
// filled in scan order as it records, and the scan's progress above the list and below it.
import { computed, nextTick, watch } from 'vue'
import { SidebarView } from '../home/sidebar'
import { useIndexQueueRunner } from '../albums/useIndexQueueRunner'
import { scanPercent, scanState, scanStatusText } from '../albums/indexQueue'
import { querySource } from './sources'
import { createLiveScan, liveScanQuery, scanPlaceholder } from './liveScan'
import type { ContentList } from './contentList'
import type { ContentThumbs } from './useContentThumbs'
import type { ContentFocus } from './useContentFocus'
import type { ListLoading } from './useListLoading'

export function useLiveScanView(list: ContentList, o: {
  config: any
  library: any
  thumbs: ContentThumbs
  focus: ContentFocus
  loading: () => ListLoading
  t: (k: string, named?: Record<string, unknown>) => string
}) {
  const { config, library } = o
  /** The album shown at its root while it is the scanning head of the queue: its list grows live. */
  const liveScanAlbum = computed(() => {
    const ix = library.index
    if (config.main.sidebarIndex !== SidebarView.ALBUM || !library.album.selected || library.album.id <= 0) return null
    if (ix.albumQueue[0] !== library.album.id || ix.status !== 1) return null
    return { id: library.album.id as number, path: library.album.folderPath as string }
  })

  /** The scan view: placeholders up to what the scan discovered, filled in scan order as it records. */
  function startLiveScan(req: number, album: { id: number; path: string }) {
    const loading = o.loading()
    o.focus.selection.exit()
    list.panelShown.value = false
    const src = querySource(liveScanQuery(album.path))
    list.source = src
    const slots = Array.from({ length: library.index.discovered }, (_, n) => scanPlaceholder(album.id, n))
    list.slots.value = slots
    list.total.value = slots.length
    list.liveActive.value = true
    list.live = createLiveScan({
      albumId: album.id,
      slots,
      fetch: (offset, limit) => src.files(offset, limit),
      onChange: () => {
        if (req !== list.request) return
        list.total.value = slots.length
        list.filledVersion.value++
        o.thumbs.loadThumbs()
      },
    })
    list.listVersion.value++
    loading.finishLoad(req)
    void nextTick(() => loading.onVisibleRange(list.lastRange ?? { startIndex: 0, endIndex: 19, itemsPerPage: 0 }))
  }
  watch(() => library.index.discovered, (n) => list.live?.onDiscovered(n))
  // The shown album starts scanning: its live view replaces the list; a pause ends it.
  watch(() => !!liveScanAlbum.value, (on, was) => {
    if (on && !list.liveActive.value) o.loading().scheduleReload()
    else if (!on && was && list.liveActive.value && library.index.status === 2) o.loading().scheduleReload()
  })

  // ---- album scans: the queue runs here, the progress shows above the list and below it ----
  const { recovery, answerRecovery } = useIndexQueueRunner()
  const shownAlbumId = computed(() => (config.main.sidebarIndex === SidebarView.ALBUM ? (library.album.id as number) : 0))
  const showProgress = computed(() => {
    const ix = library.index
    return shownAlbumId.value > 0 && ix.status === 1 && ix.albumQueue.length > 0 && ix.phase !== 'complete'
  })
  const progressPercent = computed(() => scanPercent(library.index))
  const scanText = computed(() => scanStatusText(library.index, shownAlbumId.value, (k, n) => o.t(k, n ?? {}), config.settings.language || 'en'))
  /** Another album scans while this view shows something else. */
  const scanningElsewhere = computed(() => {
    const ix = library.index
    return ix.status === 1 && ix.albumQueue.length > 0 && (shownAlbumId.value <= 0 || scanState(ix, shownAlbumId.value) === 'complete')
  })

  return { liveScanAlbum, startLiveScan, recovery, answerRecovery, shownAlbumId, showProgress, progressPercent, scanText, scanningElsewhere }
}
