// The files an action works on: the focused file, or in selection mode the whole selection,
// loaded completely first (the records of files that were never shown are asked by id).
import type { AFile } from '../sources'

export const FILES_BY_IDS_CHUNK = 500

export interface TargetDeps {
  selectionMode: () => boolean
  selectedIds: () => number[]
  focusedFile: () => AFile | null
  loadedFiles: () => AFile[]
  fetchByIds: (ids: number[]) => Promise<AFile[] | null>
}

/**
 * The targets in selection order; null when some selected record could not be loaded (or the
 * selection changed while they loaded): the caller then warns and does nothing.
 */
export async function loadTargets(d: TargetDeps): Promise<AFile[] | null> {
  if (!d.selectionMode()) {
    const f = d.focusedFile()
    return f ? [f] : []
  }
  const ids = d.selectedIds()
  const known = new Map<number, AFile>()
  for (const f of d.loadedFiles()) known.set(f.id, f)
  const missing = ids.filter((id) => !known.has(id))
  for (let i = 0; i < missing.length; i += FILES_BY_IDS_CHUNK) {
    const chunk = missing.slice(i, i + FILES_BY_IDS_CHUNK)
    const got = await d.fetchByIds(chunk).catch(() => null)
    if (!Array.isArray(got)) return null
    for (const f of got) known.set(f.id, f)
  }
  const now = d.selectedIds()
  if (now.length !== ids.length || now.some((id, i) => id !== ids[i])) return null
  const out: AFile[] = []
  for (const id of ids) {
    const f = known.get(id)
    if (!f) return null
    out.push(f)
  }
  return out
}
