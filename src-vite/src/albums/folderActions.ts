// The folder menu's actions that move, copy or delete a whole folder. Each says first what it
// will do where that matters (a taken name, a move out of the library, any delete), sends one
// command, and on success takes the folder out of its tree, selects where it went and has the
// album list, the totals and the content view follow. Answers for a library that is no longer
// shown change nothing.
import { call } from '../ipc/call'
import { baseName, isPathInside, joinPath, samePath } from '../format/paths'
import { shortenFileName } from '../format/numbers'
import type { ActionDialogs, ConflictPolicy } from '../content/actions/dialogs'

export interface FolderRef {
  name: string
  path: string
}

export interface FolderActionDeps {
  /** The album whose tree holds the folders. */
  albumId: () => number
  libraryId: () => string | null
  deleteBehavior: () => string | undefined
  dialogs: ActionDialogs
  /** The system's folder dialog; null when cancelled. */
  pickFolder: (title: string) => Promise<string | null>
  /** A message with only OK. */
  message: (text: string, title: string) => Promise<void>
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
  emit: (event: string, payload?: unknown) => Promise<void> | void
  /** The folder left this tree. */
  dropNode: (path: string) => void
  /** Selects a folder of an album, opening the folders above it. */
  select: (albumId: number, path: string) => Promise<void> | void
  /** Queues a scan of the album (a copy brought files into it). */
  queueScan: (albumId: number) => void
  exists?: (path: string) => Promise<boolean>
}

interface Album {
  id: number
  path: string
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))
const parentPath = (path: string) => path.replace(/[\\/]+$/, '').replace(/[\\/][^\\/]*$/, '')

/** The album whose folder holds the path (the deepest one), or null outside every album. */
export function albumHolding(albums: Album[], path: string): Album | null {
  return albums.filter((a) => a.path && isPathInside(path, a.path)).sort((a, b) => b.path.length - a.path.length)[0] ?? null
}

export function createFolderActions(d: FolderActionDeps) {
  const exists = d.exists ?? (async (filePath: string) => (await call<boolean>('check_file_exists', { filePath })) === true)
  const albums = async () => (await call<Album[] | null>('get_all_albums', { refreshAccessibility: false })) ?? []
  let busy = false

  async function exclusive(work: () => Promise<void>) {
    if (busy) return
    busy = true
    try {
      await work()
    } finally {
      busy = false
    }
  }

  /**
   * The policy for putting the folder into `parent`: "keep" when its name is free, the answer of
   * the conflict dialog when taken (Skip and Replace; folders have no second name), null to stop.
   */
  async function settleConflict(folder: FolderRef, parent: string): Promise<ConflictPolicy | 'keep' | null> {
    const target = joinPath(parent, folder.name)
    if (!(await exists(target))) return 'keep'
    const onItself = samePath(target, folder.path)
    const a = await d.dialogs.conflict({ name: folder.name, destination: baseName(parent), several: false, samePath: onItself, noKeepBoth: true })
    return a.policy === 'replace' && !onItself ? 'replace' : null
  }

  async function recount(ids: number[]) {
    const answered = []
    for (const id of [...new Set(ids)].filter((x) => x > 0)) {
      const a = await call<Record<string, unknown> | null>('recount_album', { albumId: id }).catch(() => null)
      if (a) answered.push(a)
    }
    await d.emit('albums-refreshed', { libraryId: d.libraryId(), albums: answered, refreshFolders: false })
  }

  /**
   * Moves the folder into `parent` (inside `albumId`, or out of the library when null); on
   * success the folder leaves this tree and `selectAfter` is selected.
   */
  async function move(folder: FolderRef, parent: string, albumId: number | null, kind: 'move_to' | 'move_to_folder', selectAfter: (newPath: string) => [number, string]) {
    const lib = d.libraryId()
    const named = { source: folder.name, dest: baseName(parent) }
    if (samePath(parentPath(folder.path), parent)) return d.toast(d.t('msgbox.file_conflict.same_folder'), 'info')
    const policy = await settleConflict(folder, parent)
    if (!policy) return
    if (albumId === null) {
      const ok = await d.dialogs.question({
        title: d.t('msgbox.move_to_folder.confirm_title'), message: d.t('msgbox.move_to_folder.warning', named), ok: d.t('msgbox.move_to_folder.ok'),
        safe: true, warning: true,
      })
      if (!ok) return
    }
    try {
      const newPath = albumId !== null
        ? await call<string | null>('move_folder', { folderPath: folder.path, newAlbumId: albumId, newFolderPath: parent, conflictPolicy: policy })
        : await call<string | null>('move_folder_outside_library', { folderPath: folder.path, newFolderPath: parent, conflictPolicy: policy })
      if (lib !== d.libraryId()) return
      if (!newPath) throw new Error('no path')
      d.dropNode(folder.path)
      if (kind === 'move_to_folder') d.toast(d.t('msgbox.move_to_folder.success', named), 'success')
      await recount(albumId !== null ? [d.albumId(), albumId] : [d.albumId()])
      await d.select(...selectAfter(newPath))
      await d.emit('library-total-refreshed', { source: 'album-folder' })
      await d.emit('refresh-content')
    } catch (e) {
      console.error('Failed to move folder:', e)
      if (lib === d.libraryId()) d.toast(`${d.t(`msgbox.${kind}.error`, named).replace(/\.$/, '')}: ${errorText(e)}`, 'error')
    }
  }

  /** "Move in library...": the destination from the move dialog. */
  const moveWithinLibrary = (folder: FolderRef) =>
    exclusive(async () => {
      const chosen = await d.dialogs.moveTo({ source: shortenFileName(folder.name, 32) })
      if (chosen) await move(folder, chosen.folderPath, chosen.albumId, 'move_to', (p) => [chosen.albumId, p])
    })

  /** "Move to folder...": any folder of the disk; out of the library it asks first. */
  const moveToFolder = (folder: FolderRef) =>
    exclusive(async () => {
      const target = await d.pickFolder(d.t('msgbox.move_to_folder.title'))
      if (!target) return
      const holder = albumHolding(await albums(), target)
      await move(folder, target, holder?.id ?? null, 'move_to_folder', (p) => (holder ? [holder.id, p] : [d.albumId(), parentPath(folder.path)]))
    })

  /** "Copy to folder...": any folder; a copy into an album is scanned there. */
  const copyToFolder = (folder: FolderRef) =>
    exclusive(async () => {
      const lib = d.libraryId()
      const target = await d.pickFolder(d.t('msgbox.copy_to_folder.title'))
      if (!target) return
      const named = { source: folder.name, dest: baseName(target) }
      const holder = albumHolding(await albums(), target)
      const policy = await settleConflict(folder, target)
      if (!policy) return
      try {
        const ok = await call<unknown>('copy_folder', { folderPath: folder.path, newFolderPath: target, newAlbumId: holder?.id ?? 0, conflictPolicy: policy })
        if (lib !== d.libraryId()) return
        if (ok === null || ok === false) throw new Error('no answer')
        d.toast(d.t('msgbox.copy_to_folder.success', named), 'success')
        if (holder) {
          await recount([holder.id])
          d.queueScan(holder.id)
          await d.emit('refresh-content')
        }
      } catch (e) {
        console.error('Failed to copy folder:', e)
        if (lib === d.libraryId()) d.toast(`${d.t('msgbox.copy_to_folder.error', named).replace(/\.$/, '')}: ${errorText(e)}`, 'error')
      }
    })

  /** Delete, to the trash or for good by the settings: confirmed against the folder's identity. */
  const deleteFolder = (folder: FolderRef) =>
    exclusive(async () => {
      const lib = d.libraryId()
      const permanent = d.deleteBehavior() === 'permanent'
      let identity: string | null
      try {
        identity = await call<string | null>('prepare_folder_delete', { folderPath: folder.path, libraryId: lib })
      } catch (e) {
        return d.toast(errorText(e), 'error')
      }
      if (lib !== d.libraryId() || !identity) return
      const what = d.t(permanent ? 'msgbox.permanent_delete.folder_content' : 'msgbox.move_to_trash.folder_content', { folder: folder.path })
      const message = [what, d.t('msgbox.folder_delete_contents'), ...(permanent ? [d.t('msgbox.file_delete.irreversible')] : [])].join('\n\n')
      const ok = await d.dialogs.question({
        title: d.t(permanent ? 'menu.album.delete_folder' : 'msgbox.move_to_trash.title'), message,
        ok: d.t(permanent ? 'msgbox.permanent_delete.title' : 'msgbox.move_to_trash.ok'), safe: true, warning: true, positionKey: 'folder-delete',
      })
      if (!ok || lib !== d.libraryId()) return
      const args = { folderPath: folder.path, libraryId: lib, expectedIdentity: identity }
      const failText = d.t(permanent ? 'msgbox.permanent_delete.folder_error' : 'msgbox.move_to_trash.folder_error')
      try {
        if (permanent) {
          const count = await call<number | null>('delete_folder_permanently', args)
          if (lib !== d.libraryId()) return
          if (!count) return d.toast(failText, 'error')
        } else {
          const r = await call<{ deletedCount: number; error: string | null; mayHavePartiallyCompleted: boolean } | null>('delete_folder', args)
          if (lib !== d.libraryId()) return
          if (!r) return d.toast(failText, 'error')
          if (r.error) {
            const parts = [failText, folder.path, ...(r.mayHavePartiallyCompleted ? [d.t('msgbox.trash_failed.folder_partial_warning')] : []), r.error]
            return d.message(parts.join('\n\n'), d.t('msgbox.trash_failed.title'))
          }
        }
      } catch (e) {
        console.error('Failed to delete folder:', e)
        if (lib === d.libraryId()) d.toast(failText, 'error')
        return
      }
      d.dropNode(folder.path)
      d.toast(d.t(permanent ? 'msgbox.permanent_delete.folder_success' : 'msgbox.move_to_trash.folder_success', { folder: folder.name }), 'success')
      await d.select(d.albumId(), parentPath(folder.path))
      await d.emit('albums-refreshed', { libraryId: lib, albums: await albums() })
      await d.emit('library-total-refreshed', { source: 'album-folder' })
      await d.emit('refresh-content')
    })

  return { moveWithinLibrary, moveToFolder, copyToFolder, deleteFolder, busy: () => busy }
}
