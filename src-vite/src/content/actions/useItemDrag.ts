// The content view's side of the tile drags: which tiles are dimmed, the system drag that the
// back end runs (its "native-file-drag-active" keeps a second one from starting) and the ends of
// a system drag still being prepared (the button released, the window left).
import { onBeforeUnmount, onMounted, shallowRef, type Ref } from 'vue'
import { listen, type UnlistenFn } from '../../host'
import { call } from '../../ipc/call'
import { isMac } from '../../platform'
import { useConfigStore } from '../../stores/config'
import type { AFile } from '../sources'
import { loadTargets } from './targets'
import type { ContentActions } from './index'
import { createItemDrag } from './itemDrag'

export interface ItemDragOptions {
  root: Ref<HTMLElement | null>
  grid: Ref<{ cancelPointerDrag: () => void } | null>
  fileAt: (index: number) => AFile | null
  isSelected: (id: number) => boolean
  selectedIds: () => number[]
  loadedFiles: () => AFile[]
  actions: ContentActions
  emit: (event: string, payload?: unknown) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
}

export function useItemDrag(o: ItemDragOptions) {
  const config = useConfigStore()
  const dragged = shallowRef<ReadonlySet<number> | null>(null)
  let nativeActive = false
  const drag = createItemDrag({
    fileAt: o.fileAt,
    isSelected: o.isSelected,
    selectedIds: o.selectedIds,
    loadFiles: (ids) =>
      loadTargets({
        selectionMode: () => true, selectedIds: () => ids, focusedFile: () => null, loadedFiles: o.loadedFiles,
        fetchByIds: (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }),
      }),
    tileElement: (index) => o.root.value?.querySelector<HTMLElement>(`[data-testid="tile"][data-index="${index}"]`) ?? null,
    setDragged: (ids) => (dragged.value = ids),
    cancelPointerDrag: () => o.grid.value?.cancelPointerDrag(),
    folderId: async (albumId, folderPath) => {
      const f = await call<{ id?: number } | null>('select_folder', { albumId, folderPath }).catch(() => null)
      return f && typeof f.id === 'number' && f.id > 0 ? f.id : null
    },
    drop: (files, dest, copy) => o.actions.drop(files, dest, copy),
    // The collections tray adds the files itself: it makes the new collection and reloads its list.
    dropOnCollection: (c, fileIds) => c.element.dispatchEvent(new CustomEvent('files-drop', { detail: { fileIds } })),
    expandCollections: () => {
      if (config.collectionTray && !config.collectionTray.expanded) config.collectionTray.expanded = true
    },
    dragOut: (files, image) => o.actions.dragOut(files, image),
    systemDragRunning: () => nativeActive || o.actions.dragOutRunning(),
    emit: o.emit,
    toast: o.toast,
    t: o.t,
    isMac: () => isMac(),
  })

  // A system drag still being prepared is called off when the button goes up or the window
  // loses the focus; one already in the system's hands goes on.
  const callOff = () => {
    if (o.actions.dragOutRunning()) void o.actions.cancelDragOut()
  }
  let unlisten: UnlistenFn | null = null
  let gone = false
  onMounted(() => {
    window.addEventListener('pointerup', callOff)
    window.addEventListener('blur', callOff)
    listen<boolean>('native-file-drag-active', (e) => (nativeActive = e.payload === true))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((e) => console.error('Failed to follow native drags:', e))
  })
  onBeforeUnmount(() => {
    gone = true
    window.removeEventListener('pointerup', callOff)
    window.removeEventListener('blur', callOff)
    unlisten?.()
    drag.cancel()
  })

  return { dragged, start: drag.start, move: drag.move, end: drag.end }
}
