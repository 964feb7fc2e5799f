// Moving and copying units into a folder of the library or anywhere on disk. Conflicts are
// settled first (conflicts.ts); then one transfer batch runs the units, grouped by their name so
// that two files that would meet in one folder never run at once, at most eight groups at a time.
// The back end puts a failed unit back whole, so a failed unit stays listed under its old path
// and the one toast says what went and why the rest did not.
import { call } from '../../ipc/call'
import { baseName, samePath } from '../../format/paths'
import type { AFile } from '../sources'
import type { ActionDialogs, ConflictPolicy } from './dialogs'
import { planTransfers, type PlannedTransfer } from './conflicts'
import { refreshAfterChange, type RefreshDeps } from './refreshes'
import { unitOf, type Unit } from './units'

export const MAX_PARALLEL_GROUPS = 8

/** The folder a transfer goes to: a library folder (id and album) or any folder of the disk. */
export interface Destination {
  folderPath: string
  folderId: number | null
  albumId: number | null
}

export interface TransferFailure {
  unit: Unit
  error: string
}
export interface TransferOutcome {
  done: { unit: Unit; newPath: string }[]
  failed: TransferFailure[]
  /** Copies into the library that could not be recorded. */
  indexFailed: number
}

/** The name two transfers would meet under: composed, lower case. */
export const groupKey = (name: string) => name.normalize('NFC').toLowerCase()

/** Runs `work` over the groups, serial inside a group, at most `limit` groups at once. */
export async function runGrouped<T>(items: T[], key: (t: T) => string, work: (t: T) => Promise<void>, limit = MAX_PARALLEL_GROUPS): Promise<void> {
  const groups = new Map<string, T[]>()
  for (const it of items) {
    const k = key(it)
    const g = groups.get(k)
    if (g) g.push(it)
    else groups.set(k, [it])
  }
  const queue = [...groups.values()]
  const lane = async () => {
    for (let g = queue.shift(); g; g = queue.shift()) for (const it of g) await work(it)
  }
  await Promise.all(Array.from({ length: Math.min(limit, queue.length) }, lane))
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))

/** One transfer batch over the planned units; the batch is ended whatever happens. */
export async function runTransfers(planned: PlannedTransfer[], dest: Destination, move: boolean, groupRawPairs: boolean): Promise<TransferOutcome> {
  const out: TransferOutcome = { done: [], failed: [], indexFailed: 0 }
  const batchId = await call<number | null>('begin_file_transfer_batch', {})
  const one = async ({ unit, policy }: PlannedTransfer) => {
    const f = unit.file
    const common = { newFolderPath: dest.folderPath, conflictPolicy: policy, batchId: batchId ?? null, groupRawPairs }
    try {
      const newPath = !move
        ? await call<string | null>('copy_file', { filePath: f.file_path, ...common })
        : dest.folderId !== null
          ? await call<string | null>('move_file', { fileId: f.id, filePath: f.file_path, newFolderId: dest.folderId, ...common })
          : await call<string | null>('move_file_outside_library', { fileId: f.id, filePath: f.file_path, ...common })
      if (typeof newPath !== 'string' || !newPath) throw new Error('')
      out.done.push({ unit, newPath })
      if (!move && dest.folderId !== null) {
        const added = await call<AFile | null>('add_file_to_db', { folderId: dest.folderId, filePath: newPath })
        if (!added) out.indexFailed++
      }
    } catch (e) {
      out.failed.push({ unit, error: errorText(e) })
    }
  }
  try {
    await runGrouped(planned, (p) => groupKey(String(p.unit.file.name ?? baseName(String(p.unit.file.file_path ?? '')))), one)
  } finally {
    if (batchId !== null && batchId !== undefined) {
      try {
        await call('end_file_transfer_batch', { batchId })
      } catch (e) {
        console.error('Failed to end file transfer batch:', e)
      }
    }
  }
  return out
}

export interface TransferDeps extends RefreshDeps {
  targets: () => Promise<AFile[] | null>
  groupRawPairs: () => boolean
  unavailable: (files: AFile[]) => boolean
  dialogs: ActionDialogs
  askLargeBatch: (count: number) => Promise<boolean>
  /** A folder chosen in the system's folder dialog, or null. */
  pickFolder: (title: string) => Promise<string | null>
  /** The library folder at a path (its album holds it), or null when no album holds it. */
  libraryFolderAt: (path: string) => Promise<{ folderId: number; albumId: number } | null>
  /** Moved files leave the list (or are re-pointed), failed ones stay. */
  moved: (fileIds: number[]) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  exists?: (path: string) => Promise<boolean>
}

export function createTransfers(d: TransferDeps) {
  let running = false

  const sourceText = (units: Unit[]) =>
    units.length === 1 ? String(units[0].file.name ?? '') : d.t('toolbar.filter.select_count', { count: units.length.toLocaleString() }, units.length)

  /** The toast of a finished transfer: what went, then why the rest stayed, in one text. */
  function report(kind: 'move_to' | 'move_to_folder' | 'copy_to_folder', units: Unit[], dest: string, r: TransferOutcome) {
    const named = { source: sourceText(units), dest: baseName(dest) }
    const parts: string[] = []
    if (r.done.length > 0) parts.push(d.t(`msgbox.${kind}.success`, { ...named, source: sourceText(r.done.map((x) => x.unit)) }))
    if (r.failed.length > 0) {
      const cause = r.failed[0].error
      const failedNamed = { ...named, source: sourceText(r.failed.map((x) => x.unit)) }
      const text = d.t(`msgbox.${kind}.error`, failedNamed)
      parts.push(cause ? `${text.replace(/\.$/, '')}: ${cause}` : text)
    }
    if (parts.length > 0) d.toast(parts.join(' '), r.failed.length > 0 ? 'error' : 'success')
    if (r.indexFailed > 0) d.toast(d.t('msgbox.copy_to_folder.index_error', { count: r.indexFailed }, r.indexFailed), 'warning')
  }

  /** Moves or copies the units into the destination; answers what happened, or null when nothing ran. */
  async function transferUnits(units: Unit[], dest: Destination, move: boolean, kind: 'move_to' | 'move_to_folder' | 'copy_to_folder'): Promise<TransferOutcome | null> {
    const { planned, sameFolder } = await planTransfers(d, units, dest.folderPath, move)
    if (sameFolder > 0) d.toast(d.t('msgbox.file_conflict.same_folder'), 'info')
    if (planned.length === 0) return null
    const r = await runTransfers(planned, dest, move, d.groupRawPairs())
    report(kind, units, dest.folderPath, r)
    if (move && r.done.length > 0) d.moved(r.done.map((x) => x.unit.file.id))
    if (r.done.length > 0) {
      const albums = [...r.done.map((x) => x.unit.file.album_id as number | null), dest.albumId]
      await refreshAfterChange(d, move ? albums : [dest.albumId], { copiesIntoLibrary: !move && dest.folderId !== null })
    }
    return r
  }

  async function loadUnits(): Promise<Unit[] | null> {
    const files = await d.targets()
    if (files === null) {
      d.toast(d.t('info_panel.selection_load_failed'), 'warning')
      return null
    }
    if (files.length === 0) return null
    if (d.unavailable(files)) {
      d.toast(d.t('offline.requires_original'), 'warning')
      return null
    }
    if (!(await d.askLargeBatch(files.length))) return null
    const groupRaw = d.groupRawPairs()
    return files.filter((f) => f.file_path).map((f) => unitOf(f, groupRaw))
  }

  async function exclusive<T>(work: () => Promise<T>): Promise<T | null> {
    if (running) return null
    running = true
    try {
      return await work()
    } finally {
      running = false
    }
  }

  /** "move-to-folder" and "copy-to-folder": any folder, chosen in the system's dialog. */
  const toFolder = (move: boolean) =>
    exclusive(async () => {
      const folder = await d.pickFolder(d.t(move ? 'msgbox.move_to_folder.title' : 'msgbox.copy_to_folder.title'))
      if (!folder) return null
      const units = await loadUnits()
      if (!units || units.length === 0) return null
      const inLibrary = await d.libraryFolderAt(folder)
      if (move && !inLibrary) {
        const ok = await d.dialogs.question({
          title: d.t('msgbox.move_to_folder.confirm_title'),
          message: d.t('msgbox.move_to_folder.warning', { source: sourceText(units), dest: baseName(folder) }),
          ok: d.t('msgbox.move_to_folder.ok'),
          safe: true,
          warning: true,
        })
        if (!ok) return null
      }
      const dest: Destination = { folderPath: folder, folderId: inLibrary?.folderId ?? null, albumId: inLibrary?.albumId ?? null }
      return transferUnits(units, dest, move, move ? 'move_to_folder' : 'copy_to_folder')
    })

  /** "move-within-library": the destination comes from the move dialog. */
  const withinLibrary = () =>
    exclusive(async () => {
      const units = await loadUnits()
      if (!units || units.length === 0) return null
      const chosen = await d.dialogs.moveTo({ source: sourceText(units) })
      if (!chosen) return null
      const folderId = chosen.folderId ?? (await d.libraryFolderAt(chosen.folderPath))?.folderId ?? null
      if (folderId === null) {
        d.toast(d.t('msgbox.move_to.error', { source: sourceText(units), dest: baseName(chosen.folderPath) }), 'error')
        return null
      }
      const r = await transferUnits(units, { folderPath: chosen.folderPath, folderId, albumId: chosen.albumId }, true, 'move_to')
      if (r && r.done.length === 0 && r.failed.length === 0) d.toast(d.t('msgbox.move_to.error', { source: sourceText(units), dest: baseName(chosen.folderPath) }), 'error')
      return r
    })

  /** Files dropped on a folder or album row: moves skip files already there, Ctrl copies. */
  const drop = (files: AFile[], dest: Destination, copy: boolean) =>
    exclusive(async () => {
      if (d.unavailable(files)) {
        d.toast(d.t('offline.requires_original'), 'warning')
        return null
      }
      if (!(await d.askLargeBatch(files.length))) return null
      const groupRaw = d.groupRawPairs()
      // A move leaves the files that already lie in the target folder where they are.
      const here = (f: AFile) => samePath(String(f.file_path).replace(/[\\/][^\\/]*$/, ''), dest.folderPath)
      const units = files.filter((f) => f.file_path && (copy || !here(f))).map((f) => unitOf(f, groupRaw))
      if (units.length === 0) return null
      return transferUnits(units, dest, !copy, copy ? 'copy_to_folder' : 'move_to_folder')
    })

  return { toFolder, withinLibrary, drop, transferUnits, running: () => running }
}

export type { ConflictPolicy }
