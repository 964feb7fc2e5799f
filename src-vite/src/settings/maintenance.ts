// The settings window's maintenance actions that are more than one call: cleaning the unused
// thumbnails of every library, choosing what a restore renames, the guard of a data-location
// change, and the Tianditu token taken out of a pasted tile address.

/** The text of a rejection: the back end answers a text, an Error, or an object with a message. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message
  if (typeof e === 'string') return e
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message
  return String(e)
}

/** The code of a rejection that carries one ({code, message}). */
export function errorCode(e: unknown): string | null {
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined
  return typeof code === 'string' ? code : null
}

/**
 * A pasted value reduced to the token: a tile address keeps only the value of its "tk" query
 * parameter (percent-decoded), a leading "tk=" is dropped, and the rest is trimmed.
 */
export function tiandituTokenOf(raw: string): string {
  const v = String(raw ?? '').trim()
  const q = v.indexOf('?')
  if (q >= 0) {
    for (const part of v.slice(q + 1).split('&')) {
      if (!part.startsWith('tk=')) continue
      try {
        return decodeURIComponent(part.slice(3).replace(/\+/g, ' ')).trim()
      } catch {
        return part.slice(3).trim()
      }
    }
  }
  return v.startsWith('tk=') ? v.slice(3).trim() : v
}

/** The default name of a backup file ("Vyx-backup-2026-01-31.zip"), in local time. */
export function backupFileName(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `Vyx-backup-${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.zip`
}

export interface LibraryEntry {
  id?: string | null
  name?: string | null
}

export interface CleanupTotals {
  filesRemoved: number
  bytesFreed: number
  failures: { name: string; error: string }[]
}

/**
 * Cleans the unused thumbnails of every library that has an id, one after the other, adding up
 * what each freed; a library that fails is listed with its error and the others go on.
 */
export async function cleanAllLibraries(
  libraries: LibraryEntry[],
  clean: (libraryId: string) => Promise<{ filesRemoved?: number; bytesFreed?: number } | null>,
  onProgress: (current: number, total: number, name: string) => void = () => undefined,
): Promise<CleanupTotals> {
  const todo = libraries.filter((l): l is { id: string; name?: string | null } => typeof l.id === 'string' && l.id !== '')
  const totals: CleanupTotals = { filesRemoved: 0, bytesFreed: 0, failures: [] }
  for (const [i, l] of todo.entries()) {
    const name = l.name || l.id
    onProgress(i + 1, todo.length, name)
    try {
      const r = await clean(l.id)
      totals.filesRemoved += Number(r?.filesRemoved) || 0
      totals.bytesFreed += Number(r?.bytesFreed) || 0
    } catch (e) {
      totals.failures.push({ name, error: errorText(e) })
    }
  }
  return totals
}

/** One restore choice per library of the backup: a name the registry holds already is renamed. */
export function restoreSelections(
  chosen: string[],
  existingNames: Iterable<string>,
): { libraryName: string; shouldRename: boolean }[] {
  const taken = new Set(existingNames)
  return chosen.map((libraryName) => ({ libraryName, shouldRename: taken.has(libraryName) }))
}

/**
 * Why the library data may not move now: indexing runs (status 1), or face indexing runs (the
 * answer of `is_face_indexing` is a list whose first element is true). Null when it may.
 */
export function dataLocationRefusal(indexStatus: number, faceIndexing: unknown): 'indexing' | 'face_indexing' | null {
  if (indexStatus === 1) return 'indexing'
  if (Array.isArray(faceIndexing) && faceIndexing[0] === true) return 'face_indexing'
  return null
}
