// The content view's side of the duplicates pane: while the pane is shown, the scope it scans
// (the ids the view lists) and the key that names the view. The key follows what the view shows
// (its query, filters and the RAW pairing), not its ids, so deleting copies from the list does
// not make the pane scan again; the ids are read afresh each time the list was loaded.
import { computed, ref, shallowRef, watch } from 'vue'
import { dedupScanKey, type DedupScope } from './scopeKeys'

export interface DedupPanelDeps {
  shown: () => boolean
  view: () => { kind: string; title?: unknown } | null
  source: () => { fileIds(): Promise<number[] | null> } | null
  groupRawPairs: () => boolean
  search: () => unknown
  /** The list's size once loaded, -1 while it loads. */
  loaded: () => number
}

export function useDedupPanel(d: DedupPanelDeps) {
  const shown = computed(d.shown)
  const key = ref('')
  const scope = shallowRef<DedupScope | null>(null)
  let request = 0

  const identity = () => {
    const v = d.view()
    if (!v) return ''
    const { title: _title, ...rest } = v
    return JSON.stringify({ view: rest, search: d.search() })
  }

  watch(
    () => [shown.value, identity(), d.groupRawPairs(), d.loaded()] as const,
    async ([on, id, rawPairs, loaded]) => {
      const mine = ++request
      if (!on || loaded < 0) return
      const v = d.view()
      const src = d.source()
      if (!v || v.kind === 'empty' || !src || !id) {
        key.value = ''
        scope.value = null
        return
      }
      const ids = await src.fileIds().catch(() => null)
      if (mine !== request) return
      scope.value = ids ? { params: null, collectionId: null, fileIds: ids } : null
      key.value = ids ? dedupScanKey({ params: JSON.parse(id), collectionId: null, fileIds: null, sourceVersion: 1, groupRawPairs: rawPairs }) : ''
    },
    { immediate: true, deep: false },
  )

  return { shown, key, scope }
}
