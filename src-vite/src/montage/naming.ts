// The save dialog's folder and name: the first free "montage_{n}", and the checks of what the
// user typed. A file is never proposed, nor written, over one that exists: a failed existence
// check counts as taken.
import { isValidFileName } from '../format/numbers'
import { joinPath } from '../format/paths'

export const MONTAGE_BASE_NAME = 'montage'
/** Beyond this many taken names the last one tried is proposed; the renderer still refuses it if taken. */
export const MAX_NAME_TRIES = 10000

/** The folder of a file path ('' for a bare name). */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  if (i < 0) return ''
  return i === 0 ? path.slice(0, 1) : path.slice(0, i)
}

export const montagePath = (folder: string, name: string, ext: string) => joinPath(folder, `${name}.${ext}`)

/** Whether a path is taken; a check that fails says yes. */
export type ExistsCheck = (path: string) => Promise<boolean>

export async function isTaken(exists: ExistsCheck, path: string): Promise<boolean> {
  try {
    return (await exists(path)) !== false
  } catch {
    return true
  }
}

/** The first "montage_{n}" from `from` whose file with this extension is not in the folder. */
export async function freeMontageName(folder: string, ext: string, exists: ExistsCheck, from = 1): Promise<string> {
  let n = Math.max(1, from)
  for (let tries = 1; tries < MAX_NAME_TRIES; tries++, n++) {
    if (!(await isTaken(exists, montagePath(folder, `${MONTAGE_BASE_NAME}_${n}`, ext)))) break
  }
  return `${MONTAGE_BASE_NAME}_${n}`
}

/** The number of a "montage_{n}" name, or 0. */
export function montageNumber(name: string): number {
  const m = /^montage_(\d+)$/.exec(name)
  return m ? Number(m[1]) : 0
}

export type SaveCheck = 'ok' | 'folder_required' | 'name_invalid' | 'exists'

/** The dialog's checks, in order: a folder, a valid name, a file not there yet. */
export async function checkSave(folder: string, name: string, ext: string, exists: ExistsCheck): Promise<SaveCheck> {
  if (!folder.trim()) return 'folder_required'
  if (!name.trim() || !isValidFileName(name)) return 'name_invalid'
  if (await isTaken(exists, montagePath(folder, name, ext))) return 'exists'
  return 'ok'
}

/** The renderer refused because the file appeared after the checks. */
export const isAlreadyExistsError = (e: unknown) => /File already exists/.test(String(e instanceof Error ? e.message : e))
