// The file actions of the content view that change files or ask before they act: delete,
// rename, move and copy. The content view gives what it knows of its list; each action loads
// its targets, asks through the dialog queue and reports in one toast.
import type { AFile } from '../sources'
import { availability } from '../../media/availability'
import { pickAlbumFolder } from '../../albums/addAlbum'
import { call } from '../../ipc/call'
import { isPathInside } from '../../format/paths'
import { createDeletes } from './deletes'
import { createRename } from './rename'
import { createTransfers, type Destination } from './transfers'
import { loadTargets } from './targets'
import type { ActionDialogs } from './dialogs'
import { createClipboard } from './clipboard'
import { createExternalApps } from './externalApps'
import { setWallpaper } from './wallpaper'
import { createDrops, type DropFolder } from './drops'
import { createDragOut, previewPng } from './drags'
import { createImports, type ImportProgress, type ImportTarget } from './imports'
import { dialogs as systemDialogs } from '../../host'
import type { ExternalApp, ExternalAppKind } from '../../settings/defaults'

export interface ContentActionDeps {
  libraryId: () => string | null
  selectionMode: () => boolean
  selectedIds: () => number[]
  focusedFile: () => AFile | null
  focusedIndex: () => number
  loadedFiles: () => AFile[]
  groupRawPairs: () => boolean
  /** The delete behaviour of the settings: "permanent" or the trash. */
  deleteBehavior: () => string | undefined
  dialogs: ActionDialogs
  askLargeBatch: (count: number) => Promise<boolean>
  emit: (event: string, payload?: unknown) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  /** Lists the query again in place (focus and selection kept where they still exist). */
  reloadInPlace: () => void
  /** The files left the list: their thumbnails go, the list is listed again. */
  removed: (fileIds: number[]) => void
  /** A record changed its name and path. */
  changed: (file: AFile) => void
  /** The file info and the list follow a batch rename. */
  batchRenamed: () => void
  pickFolder?: (title: string) => Promise<string | null>
  selectedCount: () => number
  apps: (kind: ExternalAppKind) => ExternalApp[]
  defaultApp: (kind: ExternalAppKind) => ExternalApp | null
  /** The album view's folder, where dropped and pasted files go; null elsewhere. */
  dropFolder: () => Promise<DropFolder | null>
  /** Opens the external applications dialog. */
  manageApps: () => void
  /** Opens the refresh dialog over the selection's files. */
  refreshSelection: (fileIds: number[]) => void
  /** The progress dialog of an import into a folder; null closes it. */
  showImport: (p: ImportProgress | null) => void
}

/** The album folder that holds a path, by the albums' paths; null outside every album. */
async function libraryFolderAt(path: string): Promise<{ folderId: number; albumId: number } | null> {
  const albums = await call<{ id: number; path: string }[] | null>('get_all_albums', { refreshAccessibility: false })
  const album = (albums ?? []).filter((a) => a.path && isPathInside(path, a.path)).sort((a, b) => b.path.length - a.path.length)[0]
  if (!album) return null
  const folder = await call<{ id: number } | null>('select_folder', { albumId: album.id, folderPath: path })
  return folder && typeof folder.id === 'number' ? { folderId: folder.id, albumId: album.id } : null
}

export const ACTIONS_HERE = new Set([
  'trash', 'delete-permanently', 'rename', 'move-to-folder', 'copy-to-folder', 'move-within-library', 'copy', 'copy-path',
  'open-external-app', 'manage-external-apps', 'set-desktop-wallpaper', 'file.paste', 'batch-refresh-file-info',
])

export function createContentActions(d: ContentActionDeps) {
  const targets = () =>
    loadTargets({
      selectionMode: d.selectionMode, selectedIds: d.selectedIds, focusedFile: d.focusedFile, loadedFiles: d.loadedFiles,
      fetchByIds: (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }),
    })
  const unavailable = (files: AFile[]) => {
    const lib = d.libraryId() ?? ''
    return files.some((f) => availability.isUnreachable(lib, f))
  }
  const common = { ...d, targets, unavailable }
  const deletes = createDeletes(common)
  const rename = createRename({
    ...common,
    renamed: (file, newPath) => {
      file.file_path = newPath
      file.name = newPath.split(/[\\/]/).pop() ?? file.name
      d.changed(file)
    },
  })
  const transfers = createTransfers({ ...common, pickFolder: d.pickFolder ?? pickAlbumFolder, libraryFolderAt, moved: (ids) => d.removed(ids) })
  const firstTargets = async (count: number) => {
    if (!d.selectionMode()) return targets()
    const first = d.selectedIds().slice(0, count)
    return loadTargets({ ...d, selectedIds: () => first, fetchByIds: (fileIds) => call<AFile[] | null>('get_files_by_ids', { fileIds }) })
  }
  const clipboard = createClipboard({ ...common, firstTargets })
  const apps = createExternalApps(common)
  const drops = createDrops({ ...common, folder: d.dropFolder })
  const imports = createImports({
    ...common,
    show: d.showImport,
    pickFiles: async (title, filter) => {
      const chosen = await systemDialogs.open({ title, multiple: true, filters: [filter] })
      return chosen === null ? null : Array.isArray(chosen) ? chosen : [chosen]
    },
  })
  let dragImage: HTMLImageElement | null = null
  const dragOut = createDragOut({ ...common, preview: () => previewPng(dragImage) })

  async function run(action: string): Promise<boolean> {
    switch (action) {
      case 'trash': await deletes.run(d.deleteBehavior() === 'permanent'); return true
      case 'delete-permanently': await deletes.run(true); return true
      case 'rename': await rename.run(); return true
      case 'move-to-folder': await transfers.toFolder(true); return true
      case 'copy-to-folder': await transfers.toFolder(false); return true
      case 'move-within-library': await transfers.withinLibrary(); return true
      case 'copy': await clipboard.copyFiles(); return true
      case 'copy-path': await clipboard.copyPaths(); return true
      case 'open-external-app': await apps.open(); return true
      case 'manage-external-apps': d.manageApps(); return true
      case 'set-desktop-wallpaper': await setWallpaper({ ...common, file: d.focusedFile }); return true
      case 'file.paste': await drops.paste(); return true
      case 'batch-refresh-file-info': {
        const files = await targets()
        if (files === null) d.toast(d.t('info_panel.selection_load_failed'), 'warning')
        else if (files.length > 0 && (await d.askLargeBatch(files.length))) d.refreshSelection(files.map((f) => f.id))
        return true
      }
    }
    if (action.startsWith('open-external-app:')) {
      await apps.open(action.slice('open-external-app:'.length))
      return true
    }
    return false
  }

  return {
    run,
    handles: (action: string) => ACTIONS_HERE.has(action) || action.startsWith('open-external-app:'),
    drop: (files: AFile[], dest: Destination, copy: boolean) => transfers.drop(files, dest, copy),
    dropFromOutside: drops.drop,
    /** A system drag of the files with the grabbed tile's picture as its icon. */
    dragOut: (files: AFile[], image: HTMLImageElement | null) => {
      dragImage = image
      return dragOut.start(files)
    },
    cancelDragOut: () => dragOut.cancel(),
    /** "Import files…" of a folder's menu. */
    importInto: (target: ImportTarget) => imports.importInto(target),
    /** "Paste" of a folder's menu: the clipboard into that folder. */
    pasteInto: (target: ImportTarget) => drops.paste(target),
    dragOutRunning: () => dragOut.running(),
  }
}
export type ContentActions = ReturnType<typeof createContentActions>
