// The content view's focus, selection and marks: every focus change passes the unsaved-edits
// guard first; a batch mark above a thousand files asks before it runs; the selection panel shows
// the first selected files, loaded ones from the list and the rest asked by id.
import { computed, ref, watch, type ComputedRef, type Ref } from 'vue'
import { call } from '../ipc/call'
import { emit as emitEvent } from '../host'
import { setLastSelectedItemIndex } from '../ipc/commands'
import { availability } from '../media/availability'
import { thumbnailUrl, type RawDisplayOptions } from '../media/urls'
import { createSelection } from './selection'
import { createSelectionAvailability } from './selectionAvailability'
import { setMark, setMarks, type MarkKind } from './marks'
import { mayLeaveFocus, type GuardAnswer } from './unsavedEdits'
import type { AFile } from './sources'
import type { ContentList, GridHandle } from './contentList'

/** Above this many files a batch mark asks first. */
const LARGE_BATCH = 1000

export function useContentFocus(list: ContentList, o: {
  grid: Ref<GridHandle | null>
  ui: any
  libraryId: () => string | null | undefined
  selectionChunkSize: () => number
  thumbs: Map<number, string | null>
  thumbnailSize: ComputedRef<number>
  raw: ComputedRef<RawDisplayOptions>
  /** The focused file's turn ends (its menus and pending work). */
  focusLeft: () => void
  toast: (m: string, type: 'error' | 'info' | 'warning' | 'success') => void
  t: (k: string) => string
  /** A mark of the focused file is stored (for the viewer window showing it). */
  marked?: (fileId: number, changes: Record<string, unknown>) => void
}) {
  const { slots, focused, fileAt, loadedFiles, listVersion, filledVersion, panelShown } = list
  const selection = createSelection({
    fileAt,
    count: () => slots.value.length,
    loadRange: async (a, b) => {
      const pager = list.pager
      if (!pager) return false
      if (!list.groups.value) await pager.loadRange(a, b, b - a + 1 > 200 ? 200 : b - a + 1)
      else await pager.loadRange(a, b, o.selectionChunkSize() || 200)
      listVersion.value++
      return list.allLoaded(a, b)
    },
    allIds: async () => (list.source ? list.source.fileIds() : null),
    totalSize: () => list.totalSize.value,
    onLoadFailed: () => o.toast(o.t('info_panel.selection_load_failed'), 'error'),
    canEnter: () => !list.liveActive.value,
  })

  // Whether the selection reaches beyond loaded files into unreachable or cloud-only ones.
  const selectionAvailability = createSelectionAvailability({
    selectedIds: () => [...selection.state.ids],
    loadedFiles: () => loadedFiles(),
    fetch: (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }),
    isUnreachable: (f) => availability.isUnreachable(o.libraryId() ?? '', f),
  })
  watch(() => (selection.state.mode ? selection.state.ids : null), () => {
    if (selection.state.mode) selectionAvailability.changed()
    else selectionAvailability.dispose()
  }, { deep: true })

  function setFocus(i: number) {
    if (i < 0 || i >= slots.value.length) return
    if (i !== focused.value) o.focusLeft()
    focused.value = i
    setLastSelectedItemIndex(i)
    o.grid.value?.scrollToItem(i)
  }

  // ---- unsaved quick edits of the focused file ----
  const unsavedQuestion = ref<((a: GuardAnswer) => void) | null>(null)
  function answerUnsaved(a: GuardAnswer) {
    unsavedQuestion.value?.(a)
    unsavedQuestion.value = null
  }
  /** Every focus change passes here first: pending edits of the focused file are saved, dropped or kept. */
  const mayMoveFocus = (to: number) =>
    to === focused.value ? Promise.resolve(true) : mayLeaveFocus(fileAt(focused.value) as any, o.ui, () => new Promise((r) => (unsavedQuestion.value = r)))
  function requestFocus(i: number) {
    // Without pending edits the focus moves at once, so quick key presses each see the last move.
    const f = fileAt(focused.value)
    if (i === focused.value || !f || !o.ui.hasActiveChanges(f as any)) return setFocus(i)
    void mayMoveFocus(i).then((ok) => ok && setFocus(i))
  }

  async function onItemClicked(index: number, mods: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) {
    o.ui.setActivePane('content')
    if (!(await mayMoveFocus(index))) return
    const next = await selection.click(index, mods, focused.value)
    if (next !== null) setFocus(next)
  }

  function exitMode(): boolean {
    if (!selection.state.mode) return false
    selection.exit()
    panelShown.value = false
    return true
  }

  function toggleSelectionMode() {
    if (selection.state.mode) {
      selection.exit()
      panelShown.value = false
    } else {
      selection.enter()
      panelShown.value = true
    }
    listVersion.value++
  }

  const question = ref<{ count: number; resolve: (ok: boolean) => void } | null>(null)
  function askLargeBatch(count: number): Promise<boolean> {
    if (count <= LARGE_BATCH) return Promise.resolve(true)
    return new Promise((resolve) => (question.value = { count, resolve }))
  }
  function answerQuestion(ok: boolean) {
    question.value?.resolve(ok)
    question.value = null
  }

  async function mark(kind: MarkKind, value: number | boolean | 'toggle', moveOn: boolean) {
    const sel = selection.state
    if (sel.mode) {
      const ids = [...sel.ids]
      if (ids.length === 0) return
      const loaded = loadedFiles()
      const first = loaded.find((f) => f.id === ids[0])
      const v = value === 'toggle' ? !(first?.is_favorite ?? false) : value
      if (!(await askLargeBatch(ids.length))) return
      const ok = await setMarks(ids, loaded, kind, v)
      if (!ok) o.toast(o.t('file_info.metadata_save_failed'), 'error')
      else if (kind === 'culling') void emitEvent('culling-status-updated', { fileIds: ids, cullingFlag: v }).catch(() => undefined)
      listVersion.value++
      return
    }
    const f = fileAt(focused.value)
    if (!f) return
    const v = value === 'toggle' ? !f.is_favorite : value
    const at = focused.value
    const done = setMark(f, kind, v)
    listVersion.value++
    if (moveOn) setFocus(at + 1)
    if (await done) {
      o.marked?.(f.id, { [kind === 'favorite' ? 'is_favorite' : kind === 'rating' ? 'rating' : 'culling_flag']: v })
      if (kind === 'culling') void emitEvent('culling-status-updated', { fileIds: [f.id], cullingFlag: v }).catch(() => undefined)
    }
    listVersion.value++
  }

  // ---- the selection panel's files ----
  const panelFiles = ref<{ id: number; name?: string; url: string }[]>([])
  let panelSeq = 0
  watch(
    () => [panelShown.value, selection.state.ids.size, listVersion.value, filledVersion.value],
    async () => {
      if (!panelShown.value) return
      const seq = ++panelSeq
      const first = [...selection.state.ids].slice(0, 15)
      const known = new Map(loadedFiles().filter((f) => first.includes(f.id)).map((f) => [f.id, f]))
      const missing = first.filter((id) => !known.has(id))
      if (missing.length > 0) {
        const fetched = await call<AFile[] | null>('get_files_by_ids', { fileIds: missing })
        if (seq !== panelSeq) return
        for (const f of fetched ?? []) known.set(f.id, f)
      }
      const lib = o.libraryId() ?? ''
      panelFiles.value = first.filter((id) => known.has(id)).map((id) => ({
        id, name: known.get(id)!.name, url: o.thumbs.get(id) || thumbnailUrl(lib, id, { raw: o.raw.value, size: o.thumbnailSize.value }),
      }))
    },
  )
  const allFavorite = computed(() => {
    void listVersion.value
    void filledVersion.value
    const first = loadedFiles().find((f) => selection.has(f.id))
    return !!first?.is_favorite
  })
  function unselectFromPanel(id: number) {
    const f = loadedFiles().find((x) => x.id === id)
    if (f) selection.set(f, false)
    else selection.state.ids.delete(id)
    listVersion.value++
  }

  return {
    selection, selectionAvailability, setFocus, mayMoveFocus, requestFocus, onItemClicked, exitMode, toggleSelectionMode, mark,
    unsavedQuestion, answerUnsaved, question, askLargeBatch, answerQuestion, panelFiles, allFavorite, unselectFromPanel,
  }
}

export type ContentFocus = ReturnType<typeof useContentFocus>
