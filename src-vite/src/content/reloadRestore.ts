// What the user was looking at survives a reload of the list: in selection mode the selected files
// that still exist stay selected, and the focus goes back to the same file wherever it now is.
import type { AFile } from './sources'

export interface Remembered {
  selectionMode: boolean
  /** Selected ids with their unit sizes (size + companion size), as known before the reload. */
  sizes: Map<number, number>
  totalSize: number
  focusedId: number | null
  /** The first selected file: the focus falls back to it when the focused file is gone. */
  fallbackId: number | null
}

const unitSize = (f: AFile) => (Number(f.size) || 0) + (Number(f.companion_size) || 0)

export function rememberForReload(
  sel: { mode: boolean; ids: Set<number>; size: number },
  focusedFile: AFile | null,
  loaded: AFile[],
): Remembered {
  const sizes = new Map<number, number>()
  if (sel.mode) {
    const known = new Map(loaded.map((f) => [f.id, unitSize(f)]))
    for (const id of sel.ids) sizes.set(id, known.get(id) ?? 0)
  }
  return {
    selectionMode: sel.mode,
    sizes,
    totalSize: sel.size,
    focusedId: focusedFile?.id ?? null,
    fallbackId: sel.mode ? (sel.ids.values().next().value ?? null) : null,
  }
}

export interface RestoreDeps {
  count: () => number
  allIds: () => Promise<number[] | null>
  position: (fileId: number) => Promise<number | null>
  /** A newer reload started: this restore stops. */
  isCurrent: () => boolean
}

export interface Restored {
  ids: Set<number> | null
  size: number
  focus: number
}

/** The selection and focus after the reload; null when a newer reload took over. */
export async function restoreAfterReload(r: Remembered, d: RestoreDeps): Promise<Restored | null> {
  const n = d.count()
  if (n === 0) return { ids: r.selectionMode ? new Set() : null, size: 0, focus: -1 }
  let ids: Set<number> | null = null
  let size = 0
  let target = r.focusedId
  if (r.selectionMode) {
    const existing = await d.allIds()
    if (!d.isCurrent()) return null
    if (!Array.isArray(existing)) throw new Error('the ids of the list could not be read')
    const alive = new Set(existing)
    ids = new Set([...r.sizes.keys()].filter((id) => alive.has(id)))
    size = ids.size === r.sizes.size ? r.totalSize : [...ids].reduce((s, id) => s + (r.sizes.get(id) ?? 0), 0)
    if (target === null || !alive.has(target)) {
      target = r.fallbackId !== null && ids.has(r.fallbackId) ? r.fallbackId : (ids.values().next().value ?? null)
    }
  }
  let focus = 0
  if (target !== null) {
    const at = await d.position(target)
    if (!d.isCurrent()) return null
    if (typeof at === 'number' && at >= 0 && at < n) focus = at
  }
  return { ids, size, focus }
}
