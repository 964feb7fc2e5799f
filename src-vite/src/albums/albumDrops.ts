// Folders dropped on the album list become albums. What to do with each dropped path is decided
// here, before anything is created: a folder that already is an album is shown instead, one that
// overlaps an album is refused, and plain files are never made into albums.
import { albumPathConflict } from './albumEdits'

export interface DropPlan {
  /** Folders to make into albums, in drop order, without repeats. */
  add: string[]
  /** An album that is the dropped folder itself: it is selected. */
  existing: number | null
  nested: boolean
  /** Files were dropped beside folders. */
  mixed: boolean
  /** Nothing dropped was a reachable folder. */
  noFolders: boolean
}

export async function planFolderDrop(
  paths: string[],
  albums: { id: number; path: string }[],
  isDirectory: (path: string) => Promise<boolean>,
): Promise<DropPlan> {
  const distinct = [...new Set(paths.map((p) => (p.length > 1 ? p.replace(/\/+$/, '') : p)))]
  const kinds = await Promise.all(distinct.map((p) => isDirectory(p).catch(() => false)))
  const folders = distinct.filter((_, i) => kinds[i])
  const plan: DropPlan = { add: [], existing: null, nested: false, mixed: folders.length > 0 && folders.length < distinct.length, noFolders: folders.length === 0 }
  const known = [...albums]
  for (const path of folders) {
    const conflict = albumPathConflict(path, known)
    if (conflict?.kind === 'exists') plan.existing ??= conflict.albumId
    else if (conflict) plan.nested = true
    else {
      plan.add.push(path)
      // Two dropped folders inside one another would make overlapping albums too.
      known.push({ id: -1, path })
    }
  }
  return plan
}
