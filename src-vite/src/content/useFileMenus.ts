// The content view's file menus and actions: the tile's and the selection's context menus, the
// file changes they start (with their dialogs), organising into tags and collections, the tile
// drags and the drop of files from outside.
import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { call } from '../ipc/call'
import { emit as emitEvent } from '../host'
import { originalMediaBaseUrl } from '../ipc/commands'
import { bumpFileInfoRefresh } from '../stores/fileInfoRefresh'
import { thumbDataUrlCache } from '../media/thumbCache'
import { availability } from '../media/availability'
import { needsPreview, originalMediaUrl, previewUrl, type RawDisplayOptions } from '../media/urls'
import { printImage } from '../components/printImage'
import { currentPlatform } from '../platform'
import { SidebarView } from '../home/sidebar'
import { fileMenuItems, selectionMenuItems, selectionPanelSections } from '../menus/fileMenu'
import type { MenuItem } from '../menus/menuItems'
import { focusNeighbours } from '../tags/apply'
import { createFileActions } from './fileActions'
import { createEditorSaves, type EditorMessage } from './editorSaves'
import { useEventListeners } from '../composables/useEventListeners'
import { createContentActions } from './actions'
import { createDialogQueue } from './actions/dialogs'
import type { ImportProgress } from './actions/imports'
import { kindOf } from './actions/externalApps'
import { useDropTarget } from './actions/dropTarget'
import { useItemDrag } from './actions/useItemDrag'
import { createOrganize } from './organize'
import { isPlaceholder } from './paging'
import type { AFile } from './sources'
import type { ContentList, GridHandle } from './contentList'
import type { ContentThumbs } from './useContentThumbs'
import type { ContentFocus } from './useContentFocus'
import { useMontageResults } from '../montage/useMontageResults'

type ToastType = 'error' | 'info' | 'warning' | 'success'

export function useFileMenus(list: ContentList, o: {
  root: Ref<HTMLElement | null>
  grid: Ref<(GridHandle & { cancelPointerDrag: () => void }) | null>
  config: any
  library: any
  ui: any
  thumbs: ContentThumbs
  focus: ContentFocus
  thumbnailSize: ComputedRef<number>
  raw: ComputedRef<RawDisplayOptions>
  shownAlbumId: ComputedRef<number>
  temporary: () => boolean
  libraryEmpty: () => boolean
  scheduleReload: (o?: { inPlace?: boolean }) => void
  reload: (o?: { inPlace?: boolean }) => Promise<void>
  searchSimilar: (f: AFile) => void | Promise<void>
  findPerson: (f: AFile) => void | Promise<void>
  toggleInfo: () => void
  toast: (m: string, type: ToastType) => void
  t: (k: string, named?: Record<string, unknown>, plural?: number) => string
  /** Runs the actions of the viewer window ("open", "compare-selected-images"); answers whether it took it. */
  viewerAction?: (action: string, index?: number) => boolean
}) {
  const { slots, focused, fileAt, loadedFiles, listVersion, total, totalSize, groups } = list
  const { config, library, t } = o
  const { selection, selectionAvailability, setFocus, askLargeBatch, mark } = o.focus
  const emitQuietly = (event: string, payload?: unknown) => void emitEvent(event, payload).catch((e) => console.error(`Failed to emit ${event}:`, e))
  const translate = (k: string, n?: Record<string, unknown>, plural?: number) => (plural === undefined ? t(k, n ?? {}) : t(k, n ?? {}, plural))
  const menu = ref<{ x: number; y: number; items: MenuItem[] | (() => Promise<MenuItem[]>) } | null>(null)
  const shownCollectionId = () => (library.activePane === 'collection' ? library.collection.selectedId : null)

  async function printFile(f: AFile) {
    const lib = library._libraryId
    if (!lib) return
    const cloudOnly = f.file_path ? (await call<boolean>('is_cloud_only_file', { filePath: f.file_path }).catch(() => false)) === true : false
    if (cloudOnly) return o.toast(t('offline.requires_original'), 'warning')
    const url = needsPreview(f, currentPlatform()) ? previewUrl(lib, f.id, { raw: o.raw.value }) : originalMediaUrl(originalMediaBaseUrl(), f.file_path ?? '')
    try {
      await printImage(url, Number(f.width) > Number(f.height) ? 'landscape' : 'portrait')
    } catch (e) {
      console.error('Failed to print:', e)
    }
  }

  const actionDialogs = createDialogQueue()
  const appsShown = ref(false)
  const refreshing = ref<{ fileIds: number[]; libraryId: string } | null>(null)
  const importing = shallowRef<ImportProgress | null>(null)
  const fileChanges = createContentActions({
    libraryId: () => library._libraryId,
    selectionMode: () => selection.state.mode,
    selectedIds: () => [...selection.state.ids],
    focusedFile: () => fileAt(focused.value),
    focusedIndex: () => focused.value,
    loadedFiles,
    groupRawPairs: () => !!config.settings.groupRawJpegPairs,
    deleteBehavior: () => config.settings.fileDeleteBehavior,
    dialogs: actionDialogs.dialogs,
    askLargeBatch,
    emit: emitQuietly,
    toast: (m, type) => o.toast(m, type),
    t: translate,
    reloadInPlace: () => o.scheduleReload({ inPlace: true }),
    removed: (ids) => {
      for (const id of ids) thumbDataUrlCache.dropFile(library._libraryId ?? '', o.thumbnailSize.value, id)
      o.scheduleReload({ inPlace: true })
    },
    changed: () => {
      bumpFileInfoRefresh()
      listVersion.value++
    },
    batchRenamed: () => {
      bumpFileInfoRefresh()
      o.scheduleReload({ inPlace: true })
    },
    selectedCount: () => selection.state.ids.size,
    apps: (kind) => config.externalAppsFor(kind),
    defaultApp: (kind) => config.defaultExternalApp(kind),
    dropFolder: async () => {
      const shown = shownFolder()
      if (!shown) return null
      const folder = await call<{ id: number } | null>('select_folder', { albumId: shown.albumId, folderPath: shown.path })
      return folder ? { albumId: shown.albumId, folderId: folder.id, folderPath: shown.path } : null
    },
    manageApps: () => (appsShown.value = true),
    refreshSelection: (fileIds) => (refreshing.value = { fileIds, libraryId: library._libraryId ?? '' }),
    showImport: (p) => (importing.value = p),
  })
  /** The album folder the list shows, or null outside an album's folder (and in temporary modes). */
  function shownFolder(): { albumId: number; path: string } | null {
    const v = list.view.value
    const path = library.album.folderPath || (v?.kind === 'query' ? v.album?.path : '')
    const albumId = o.shownAlbumId.value
    return albumId > 0 && path && !o.temporary() ? { albumId, path } : null
  }
  const tileDrag = useItemDrag({
    root: o.root, grid: o.grid, fileAt, isSelected: selection.has, selectedIds: () => [...selection.state.ids], loadedFiles, actions: fileChanges,
    emit: emitQuietly, toast: (m, type) => o.toast(m, type), t: (k, n) => t(k, n ?? {}),
  })
  const dropTarget = useDropTarget({ element: o.root, enabled: () => !o.libraryEmpty() && o.ui.inputStack.length === 0, drop: (c) => fileChanges.dropFromOutside(c) })
  function refreshDone(r: { files: AFile[] }) {
    for (const f of r.files) actions.replaceRecord(f)
    if (r.files.length > 0) void emitEvent('tags-changed').catch(() => undefined)
  }

  const actions = createFileActions({
    libraryId: () => library._libraryId,
    fileAt,
    focused: () => focused.value,
    setFocus,
    selectionMode: () => selection.state.mode,
    selectedIds: () => [...selection.state.ids],
    mark: (kind, value, moveOn) => mark(kind, value, moveOn),
    shownAlbumId: () => (o.shownAlbumId.value > 0 ? o.shownAlbumId.value : null),
    collectionId: shownCollectionId,
    thumbnailSize: () => o.thumbnailSize.value,
    rawDisplayOptions: () => o.raw.value,
    replaceRecord: (f) => {
      const i = slots.value.findIndex((_s, k) => fileAt(k)?.id === f.id)
      if (i < 0) return
      list.replaceFile(i, f)
      bumpFileInfoRefresh()
      listVersion.value++
      o.thumbs.reloadThumbnailOf(f.id)
    },
    reload: () => o.scheduleReload(),
    print: printFile,
    searchSimilar: (f) => o.searchSimilar(f),
    findPerson: (f) => o.findPerson(f),
    edit: (f) => editorSaves.open(f, !availability.isUnreachable(library._libraryId ?? '', f)),
    selectionAvailability: () => selectionAvailability.state,
    emit: emitQuietly,
    toast: (m, type) => o.toast(m, type),
    t: (k, n) => t(k, n ?? {}),
    fileChanges,
    loadedFiles,
  })
  // A collage saved into the shown folder appears in the list.
  useMontageResults({ shownFolder, added: () => o.scheduleReload({ inPlace: true }) })

  // ---- organising: tags, collections and the metadata dialog ----
  /** Takes files off a flat list that is wholly loaded, without listing it again. */
  function dropLocally(fileIds: number[]) {
    const gone = new Set(fileIds)
    const focusId = fileAt(focused.value)?.id ?? null
    let size = 0
    let selectedSize = 0
    const kept = slots.value.filter((s) => {
      if (isPlaceholder(s) || !gone.has((s as AFile).id)) return true
      const unit = (Number((s as AFile).size) || 0) + (Number((s as AFile).companion_size) || 0)
      size += unit
      if (selection.state.ids.delete((s as AFile).id)) selectedSize += unit
      return false
    })
    const dropped = slots.value.length - kept.length
    if (dropped === 0) return
    const at = focused.value
    slots.value = kept
    if (list.pager) list.pager.slots = kept
    total.value = Math.max(0, total.value - dropped)
    totalSize.value = Math.max(0, totalSize.value - size)
    selection.state.size = Math.max(0, selection.state.size - selectedSize)
    const stillAt = focusId == null ? -1 : kept.findIndex((s) => !isPlaceholder(s) && (s as AFile).id === focusId)
    focused.value = stillAt >= 0 ? stillAt : Math.min(at, kept.length - 1)
    const shownTag = config.main.sidebarIndex === SidebarView.TAG ? library.tag.id : null
    if (shownTag != null && library.tag.counts) library.tag.counts = { ...library.tag.counts, [String(shownTag)]: total.value }
    listVersion.value++
    o.thumbs.loadThumbs()
  }
  async function reloadFocusing(ids: number[]) {
    await o.reload({ inPlace: true })
    for (const id of ids) {
      const i = await list.source?.position(id, !!groups.value).catch(() => null)
      if (i != null && i >= 0) return setFocus(i)
    }
  }
  // The image editor: opened for a file, and told of its saves.
  const editorSaves = createEditorSaves({
    shownCollectionId: () => (o.temporary() ? null : shownCollectionId()),
    shownTagId: () => (config.main.sidebarIndex === SidebarView.TAG ? library.tag.id ?? null : null),
    listed: (id) => {
      const i = slots.value.findIndex((_s, k) => fileAt(k)?.id === id)
      return i < 0 ? null : fileAt(i)
    },
    replaceRecord: (f) => actions.replaceRecord(f),
    reloadFocusing,
    bumpVersion: (path) => o.ui.updateFileVersion(path),
    thumbnailSize: () => o.thumbnailSize.value,
    rawDisplayOptions: () => o.raw.value,
    toast: (m, type) => o.toast(m, type),
    t: (k) => t(k),
  })
  void useEventListeners()<EditorMessage | null>('message-from-image-editor', (p) => void editorSaves.onMessage(p))

  const organize = createOrganize({
    libraryId: () => library._libraryId,
    selectionMode: () => selection.state.mode,
    selectedIds: () => [...selection.state.ids],
    focusedFile: () => fileAt(focused.value),
    loadedFiles,
    askLargeBatch,
    toast: (m, type) => o.toast(m, type),
    t: translate,
    emit: emitQuietly,
    changed: () => {
      bumpFileInfoRefresh()
      listVersion.value++
    },
    shownTag: () => (config.main.sidebarIndex === SidebarView.TAG && library.tag.id != null && !o.temporary()
      ? { library: library._libraryId, tagId: library.tag.id } : null),
    shownCollectionId: () => (o.temporary() ? null : shownCollectionId()),
    canDropLocally: () => !groups.value && !list.liveActive.value && !o.temporary() && slots.value.every((s) => !isPlaceholder(s)),
    dropLocally,
    reload: (ids) => void reloadFocusing(ids ?? []),
    focusNeighbourIds: () => focusNeighbours(slots.value.map((_s, i) => fileAt(i)?.id ?? null), focused.value),
    tagsChanged: () => bumpFileInfoRefresh(),
  })

  /** The collection on screen was deleted from the dialog: back to the library view. */
  function onCollectionDeleted(id: number) {
    if (shownCollectionId() !== id) return
    library.activePane = 'main'
    library.collection.selectedId = null
    o.scheduleReload()
  }

  function runAction(action: string, index?: number) {
    if (action === 'info') return o.toggleInfo()
    if (o.viewerAction?.(action, index)) return
    if (organize.handles(action)) {
      if (index !== undefined && index !== focused.value) setFocus(index)
      return void organize.run(action).then(() => listVersion.value++)
    }
    void actions.run(action, index).then(() => listVersion.value++)
  }

  function menuContext() {
    const lib = library._libraryId ?? ''
    const f = fileAt(focused.value)
    return {
      albumView: config.main.sidebarIndex === SidebarView.ALBUM && library.activePane === 'main',
      inCollection: shownCollectionId() !== null,
      facesEnabled: !!config.settings.face?.enabled,
      unavailable: selection.state.mode ? selectionAvailability.state.unavailable : !!f && !!lib && availability.isUnreachable(lib, f),
      cloudOnly: selection.state.mode ? selectionAvailability.state.cloudOnly : !!f?.cloud_only,
      permanentDelete: config.settings.fileDeleteBehavior === 'permanent',
      apps: (kind: 'image' | 'video') => config.externalAppsFor(kind),
      defaultAppId: (kind: 'image' | 'video') => config.defaultExternalApp(kind)?.id ?? null,
      selectionKind: kindOf(loadedFiles().filter((x) => selection.has(x.id)).slice(0, 100)),
      run: (action: string) => runAction(action),
      t: (k: string) => t(k),
    }
  }

  /** Right-click on a tile: the file's menu, or in selection mode the selection's. */
  async function onItemAction(index: number, e: MouseEvent) {
    const f = fileAt(index)
    if (!f) return
    o.ui.setActivePane('content')
    if (selection.state.mode) {
      if (!selection.has(f.id)) {
        selection.selectNone()
        selection.set(f, true)
      }
      setFocus(index)
      const first = loadedFiles().find((x) => selection.has(x.id))
      menu.value = { x: e.clientX, y: e.clientY, items: selectionMenuItems({ ...menuContext(), count: selection.state.ids.size, firstFavorite: !!first?.is_favorite }) }
      return
    }
    setFocus(index)
    menu.value = { x: e.clientX, y: e.clientY, items: fileMenuItems(f, menuContext()) }
  }
  const panelSections = computed(() => selectionPanelSections(selectionMenuItems({ ...menuContext(), count: selection.state.ids.size, firstFavorite: false })))

  return {
    menu, actions, fileChanges, organize, tileDrag, dropTarget, actionDialogs, appsShown, refreshing, importing, refreshDone, runAction,
    onItemAction, onCollectionDeleted, panelSections,
  }
}
