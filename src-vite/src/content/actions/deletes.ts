// Deleting the targets to the trash or for good, as units: one call of `batch_delete_files`
// with the selection it was asked for (the scope of RAW pairs, each file's partner), so that the
// back end checks what it deletes against what the user saw. Files the trash refused are offered
// at once for deletion for good; nothing is deleted without the user's answer except a single
// file without a partner going to the trash.
import { call } from '../../ipc/call'
import type { AFile } from '../sources'
import type { ActionDialogs, RawPairScope } from './dialogs'
import { refreshAfterChange, type RefreshDeps } from './refreshes'
import { companionFormat, isLivePhoto, isRawPair, unitOf, type Unit } from './units'

export interface DeleteDeps extends RefreshDeps {
  targets: () => Promise<AFile[] | null>
  groupRawPairs: () => boolean
  /** Any target's original cannot be reached. */
  unavailable: (files: AFile[]) => boolean
  dialogs: ActionDialogs
  /** The deleted files leave the list and their thumbnails go. */
  removed: (fileIds: number[]) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  focusedIndex: () => number
}

interface DeleteResult {
  deletedFileIds: number[]
  failedCount: number
  trashFailedFileIds: number[]
}

/** The number of files that go: a unit with a partner counts 2, a RAW pair cut to one side 1. */
export function deleteCount(units: Unit[], scope: RawPairScope): number {
  let n = 0
  for (const u of units) {
    if (!u.companion) n += 1
    else if (isRawPair(u.file) && !isLivePhoto(u.file) && scope !== 'both') n += 1
    else n += 2
  }
  return n
}

const wire = (f: { id: number; path: string }) => ({ fileId: f.id, filePath: f.path })

export function createDeletes(d: DeleteDeps) {
  let running = false

  async function send(units: Unit[], permanently: boolean, scope: RawPairScope): Promise<DeleteResult> {
    return call<DeleteResult>('batch_delete_files', {
      files: units.map((u) => wire({ id: u.file.id, path: String(u.file.file_path ?? '') })),
      permanently,
      groupRawPairs: d.groupRawPairs(),
      selection: { libraryId: d.libraryId(), scope, companions: units.map((u) => (u.companion ? wire(u.companion) : null)) },
    })
  }

  function failed(e: unknown, permanently: boolean) {
    const text = e instanceof Error ? e.message : String(e)
    if (text.startsWith('original_unavailable:')) return d.toast(d.t('offline.requires_original'), 'warning')
    d.toast(d.t(permanently ? 'msgbox.permanent_delete.files_error' : 'msgbox.move_to_trash.files_error'), 'error')
  }

  async function run(permanently: boolean): Promise<void> {
    if (running) return
    running = true
    try {
      await deleteTargets(permanently)
    } finally {
      running = false
    }
  }

  async function deleteTargets(permanently: boolean) {
    const files = await d.targets()
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0) return
    if (d.unavailable(files)) return d.toast(d.t('offline.requires_original'), 'warning')
    const groupRaw = d.groupRawPairs()
    const units = files.filter((f) => f.file_path).map((f) => unitOf(f, groupRaw))
    if (units.length === 0) return
    const pairs = units.filter((u) => u.companion && isRawPair(u.file))
    let scope: RawPairScope = 'both'
    const asks = permanently || units.length > 1 || !!units[0].companion
    if (asks) {
      const formats = new Set(pairs.map(companionFormat))
      const answer = await d.dialogs.confirmDelete({
        permanent: permanently,
        shown: units.slice(0, 5).map((u) => u.file),
        countFor: (s) => deleteCount(units, s),
        rawPairs: pairs.length > 0,
        companionFormat: formats.size === 1 ? [...formats][0] : null,
        mixed: pairs.length > 0 && pairs.length < units.length,
      })
      if (answer === null) return
      scope = answer
    }
    let result: DeleteResult
    try {
      result = await send(units, permanently, scope)
    } catch (e) {
      return failed(e, permanently)
    }
    let deleted = [...result.deletedFileIds]
    let failedCount = Number(result.failedCount) || 0
    // The trash refused some: they are offered for deletion for good at once.
    const refusedIds = new Set(result.trashFailedFileIds ?? [])
    const refused = units.filter((u) => refusedIds.has(u.file.id))
    if (!permanently && refused.length > 0) {
      const again = await d.dialogs.question({
        title: d.t('msgbox.file_delete.title', { count: deleteCount(refused, scope) }, deleteCount(refused, scope)),
        message: d.t('msgbox.file_delete.trash_unavailable'),
        ok: d.t('msgbox.file_delete.confirm', { count: deleteCount(refused, scope) }, deleteCount(refused, scope)),
        safe: true,
        warning: true,
      })
      if (again) {
        try {
          const second = await send(refused, true, scope)
          deleted = [...deleted, ...second.deletedFileIds]
          failedCount += Number(second.failedCount) || 0
        } catch (e) {
          failed(e, true)
        }
      }
    }
    if (deleted.length > 0) {
      const gone = new Set(deleted)
      const own = units.filter((u) => gone.has(u.file.id))
      const kind = permanently ? 'permanent_delete' : 'move_to_trash'
      if (own.length === 1 && deleted.length <= 2) d.toast(d.t(`msgbox.${kind}.file_success`, { file: own[0].file.name }), 'success')
      else d.toast(d.t(`msgbox.${kind}.files_success`, { count: deleted.length }, deleted.length), 'success')
      d.removed(deleted)
      d.emit('files-deleted', { source: 'content', fileIds: deleted, fileCount: deleted.length, compareFileCount: 0, selectedIndex: d.focusedIndex() })
      await refreshAfterChange(d, units.filter((u) => gone.has(u.file.id)).map((u) => u.file.album_id))
    }
    if (failedCount > 0) d.toast(d.t('msgbox.raw_pair_delete.failed', { count: failedCount }, failedCount), 'error')
  }

  return { run, running: () => running }
}
