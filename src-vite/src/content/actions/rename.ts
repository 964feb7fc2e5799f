// Renaming: one file through a name box that keeps its extension apart, a selection through the
// batch rename dialog that previews the new names and sends exactly what it showed.
import { call } from '../../ipc/call'
import type { AFile } from '../sources'
import type { ActionDialogs } from './dialogs'

export interface RenameDeps {
  libraryId: () => string | null
  targets: () => Promise<AFile[] | null>
  selectionMode: () => boolean
  dialogs: ActionDialogs
  /** The renamed record is shown with its new name and path. */
  renamed: (file: AFile, newPath: string) => void
  /** After a batch: the file info refreshes and the list reloads keeping the focus. */
  batchRenamed: () => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
}

/** "a.b.jpg" → ["a.b", "jpg"]; a leading dot is no extension (".hidden"). */
export function splitName(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return { base: name, extension: '' }
  return { base: name.slice(0, dot), extension: name.slice(dot + 1) }
}

export interface BatchRenameOptions {
  name: string
  start: number
  digits: number
}

/** Start 1 to 4294967295, 0 to 6 digits, a name that is not blank and is a file name. */
export function validBatchOptions(o: { name: string; start: unknown; digits: unknown }): BatchRenameOptions | null {
  const start = Number(o.start)
  const digits = Number(o.digits)
  if (!o.name.trim() || /[\\/:*?"<>|]/.test(o.name)) return null
  if (!Number.isInteger(start) || start < 1 || start > 4294967295) return null
  if (!Number.isInteger(digits) || digits < 0 || digits > 6) return null
  return { name: o.name, start, digits }
}

export function createRename(d: RenameDeps) {
  async function renameOne(file: AFile) {
    const { base, extension } = splitName(String(file.name ?? ''))
    await d.dialogs.rename({ file, base, extension }, async (typed) => {
      if (typed === base) return null
      const newName = extension ? `${typed}.${extension}` : typed
      let answer: string | null
      try {
        answer = await call<string | null>('rename_file', { fileId: file.id, filePath: file.file_path, newName })
      } catch (e) {
        return `${d.t('msgbox.rename_file.error')}: ${e instanceof Error ? e.message : String(e)}`
      }
      if (!answer) return d.t('msgbox.rename_file.error')
      d.renamed(file, answer)
      return null
    })
  }

  async function run() {
    const lib = d.libraryId()
    if (!lib) return
    const files = await d.targets()
    if (files === null) return d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    if (files.length === 0) return
    if (!d.selectionMode()) return renameOne(files[0])
    const answer = await d.dialogs.batchRename({ libraryId: lib, files })
    if (!answer) return
    d.toast(d.t('msgbox.batch_rename.success', { count: answer.items.length }, answer.items.length), 'success')
    d.batchRenamed()
  }

  return { run }
}
