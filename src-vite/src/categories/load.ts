// What every category view (people, places, cameras, tags) shares: when it reloads (when it
// becomes current with the main pane, 50 ms after the last "library-total-refreshed", when its
// sort changes and, for places and cameras, when file information changed while current), and
// that only the newest answer for the current library counts.
import { computed, watch } from 'vue'
import { useConfigStore } from '../stores/config'
import { useLibraryStore } from '../stores/library'
import { useLibraryChangeRefresh } from '../composables/useLibraryChangeRefresh'
import { fileInfoRefresh } from '../stores/fileInfoRefresh'
import type { SidebarView } from '../home/sidebar'

/** The `SortMenuButton` "category" value: option × 2 + order (options 0 name, 1 count; order 1 descending). */
export const categorySort = (option: number, descending: boolean) => option * 2 + (descending ? 1 : 0)
export const CATEGORY_SORT_NAME = 0
export const CATEGORY_SORT_COUNT = 1

export type ReloadCause = 'current' | 'library' | 'sort' | 'file-info'

/** Numbers the requests of one view: an answer counts only while it is the newest, for the library that asked. */
export function newestAnswer(libraryId: () => string | null) {
  let seq = 0
  return () => {
    const mine = ++seq
    const lib = libraryId()
    return () => mine === seq && lib === libraryId()
  }
}

export function useCategoryReload(o: {
  view: SidebarView
  load: (cause: ReloadCause) => unknown
  sort?: () => unknown
  followFileInfo?: boolean
}) {
  const config = useConfigStore()
  const library = useLibraryStore()
  const isCurrent = computed(() => config.main.sidebarIndex === o.view && library.activePane === 'main')
  // Asked as the view is set up, before it and the rest of the window are drawn: the answer is
  // on its way while the content view changes its list.
  if (isCurrent.value) void o.load('current')
  watch(isCurrent, (now) => now && void o.load('current'))
  useLibraryChangeRefresh(() => o.load('library'))
  if (o.sort) watch(o.sort, () => void o.load('sort'))
  if (o.followFileInfo) watch(fileInfoRefresh, () => isCurrent.value && void o.load('file-info'))
  return { isCurrent }
}
