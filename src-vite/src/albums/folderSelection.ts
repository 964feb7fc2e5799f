// Which album or folder a folder tree has selected. The album list provides one to its trees:
// the sidebar's reads and writes libraryStore.album (the content view follows it), a picker
// inside a dialog keeps its own.
import { reactive, type InjectionKey } from 'vue'
import { call } from '../ipc/call'
import { rebaseSubtree, type FolderNode } from './folderTree'
import type { LibraryStore } from '../stores/library'
import type { UiStore } from '../stores/ui'

export interface FolderSelection {
  albumId: number | null
  folderId: number | null
  folderPath: string | null
  /** The album root itself is selected (not one of its folders). */
  selected: boolean
  selectAlbum(album: { id: number; path: string }): void
  selectFolder(albumId: number, folder: FolderNode): Promise<void>
  /** Opens the album's tree down to the folder and selects it (set by the album list). */
  expandAndSelectFolder(albumId: number, folderPath: string): Promise<void>
  resetSelection(): void
}

export const FOLDER_SELECTION: InjectionKey<FolderSelection> = Symbol('folder-selection')

/** One animation frame, so the row shows selected before the folder is registered. */
const nextFrame = () => new Promise<void>((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => r()) : setTimeout(r, 16)))

/** A selection of its own, for folder pickers inside dialogs. */
export function createLocalSelection(): FolderSelection {
  const s: FolderSelection = reactive({
    albumId: null,
    folderId: null,
    folderPath: null,
    selected: false,
    selectAlbum(album: { id: number; path: string }) {
      Object.assign(s, { albumId: album.id, folderId: null, folderPath: album.path, selected: true })
    },
    async selectFolder(albumId: number, folder: FolderNode) {
      Object.assign(s, { albumId, folderId: folder.id && folder.id > 0 ? folder.id : null, folderPath: folder.path, selected: false })
    },
    async expandAndSelectFolder(albumId: number, folderPath: string) {
      Object.assign(s, { albumId, folderPath, selected: false })
    },
    resetSelection() {
      Object.assign(s, { albumId: null, folderId: null, folderPath: null, selected: false })
    },
  }) as FolderSelection
  return s
}

/**
 * The sidebar's selection over libraryStore.album. A folder choice is registered with
 * `select_folder` one frame later; a newer choice wins over a slow answer, an answer under another
 * path (the folder was renamed on disk) rewrites the node, and a failure restores what was selected.
 */
export function createSidebarSelection(library: LibraryStore, ui: UiStore): FolderSelection {
  const a = library.album
  let seq = 0
  const s = {
    get albumId() { return a.id || null },
    get folderId() { return a.folderId },
    get folderPath() { return a.folderPath || null },
    get selected() { return a.selected },
    selectAlbum(album: { id: number; path: string }) {
      seq++
      a.id = album.id
      a.folderId = null
      a.folderPath = album.path
      a.selected = true
      ui.requestCountUpdate({ source: 'album', id: album.id })
      library.activePane = 'main'
      a.activateTick++
    },
    async selectFolder(albumId: number, folder: FolderNode) {
      const previous = { id: a.id, folderId: a.folderId, folderPath: a.folderPath, selected: a.selected }
      const mine = ++seq
      const same = a.id === albumId && a.folderPath === folder.path
      a.id = albumId
      if (!same) a.folderId = folder.id && folder.id > 0 ? folder.id : null
      a.folderPath = folder.path
      a.selected = false
      ui.requestCountUpdate({ source: 'album-folder', path: folder.path })
      ui.setActivePane('left-sidebar')
      library.activePane = 'main'
      a.activateTick++
      await nextFrame()
      if (mine !== seq) return
      try {
        const record = await call<{ id?: number; path?: string } | null>('select_folder', { albumId, folderPath: folder.path })
        if (mine !== seq) return
        if (!record || typeof record.id !== 'number') throw new Error('no folder record')
        if (record.path && record.path !== folder.path) rebaseSubtree(folder, folder.path, record.path)
        a.folderId = record.id
        a.folderPath = record.path ?? folder.path
        if (folder.id === null || folder.id === 0 || folder.id === undefined) folder.id = record.id
      } catch (e) {
        if (mine !== seq) return
        console.error('Failed to select folder:', e)
        a.id = previous.id
        a.folderId = previous.folderId
        a.folderPath = previous.folderPath
        a.selected = previous.selected
      }
    },
    async expandAndSelectFolder(albumId: number, folderPath: string) {
      a.id = albumId
      a.folderPath = folderPath
      a.selected = false
    },
    resetSelection() {
      seq++
      a.id = 0
      a.folderId = null
      a.folderPath = ''
      a.selected = false
    },
  }
  return s
}
