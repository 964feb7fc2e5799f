// Which albums, roots and files are out of reach right now, per library. Actions that need the
// original file ask here first, so they fail with a clear message instead of a broken file.
/** A file record as the lists hold it; only these fields are read. */
export interface AvailabilityFile {
  album_id?: number | null
  file_path?: string | null
  album_accessible?: boolean | null
  [field: string]: unknown
}

const key = (libraryId: string, k: string | number) => `${libraryId}:${k}`

function normalise(p: string): string {
  return p.replace(/\\/g, '/').replace(/\/+$/, '')
}
function isUnder(path: string, root: string): boolean {
  const a = normalise(path)
  const r = normalise(root)
  return a === r || a.startsWith(r + '/')
}

export const NEEDS_REACHABLE = new Set([
  'edit', 'print', 'rename', 'move-within-library', 'move-to-folder', 'save-xmp', 'copy-to-folder', 'trash',
  'reveal', 'refresh-file-info', 'set-desktop-wallpaper', 'create-montage',
])
export const NEEDS_ONLINE = new Set([
  'open', 'edit', 'print', 'copy-to-folder', 'save-xmp', 'set-desktop-wallpaper', 'create-montage',
  'compare-selected-images',
])
const isExternalApp = (action: string) => action.startsWith('open-external-app')

export class AvailabilityRegistry {
  private albums = new Map<string, boolean>()
  private roots = new Map<string, string>()
  private files = new Set<string>()

  setAlbum(libraryId: string, albumId: number, accessible: boolean): void {
    this.albums.set(key(libraryId, albumId), accessible)
  }
  albumAccessible(libraryId: string, albumId: number): boolean | undefined {
    return this.albums.get(key(libraryId, albumId))
  }
  markRootUnavailable(libraryId: string, root: string, unavailable = true): void {
    const k = key(libraryId, normalise(root))
    if (unavailable) this.roots.set(k, root)
    else this.roots.delete(k)
  }
  markFileUnreachable(libraryId: string, path: string): void {
    this.files.add(key(libraryId, normalise(path)))
  }

  isUnreachable(libraryId: string, file: AvailabilityFile): boolean {
    if (file.album_id != null) {
      const recorded = this.albums.get(key(libraryId, file.album_id))
      if (recorded === false) return true
      if (recorded === undefined && file.album_accessible === false) return true
    }
    const path = file.file_path
    if (!path) return false
    const prefix = `${libraryId}:`
    for (const [k, root] of this.roots) if (k.startsWith(prefix) && isUnder(path, root)) return true
    return this.files.has(key(libraryId, normalise(path)))
  }

  /** Removes the marks of this path and of everything below it; answers whether any was there. */
  clearUnder(libraryId: string, path: string): boolean {
    const prefix = `${libraryId}:`
    let cleared = false
    for (const [k, root] of [...this.roots]) {
      if (k.startsWith(prefix) && isUnder(root, path)) cleared = this.roots.delete(k) || cleared
    }
    for (const k of [...this.files]) {
      if (k.startsWith(prefix) && isUnder(k.slice(prefix.length), path)) cleared = this.files.delete(k) || cleared
    }
    return cleared
  }

  /** The albums of a library last seen unreachable, in the order they were recorded. */
  unreachableAlbums(libraryId: string): number[] {
    const prefix = `${libraryId}:`
    const out: number[] = []
    for (const [k, ok] of this.albums) if (!ok && k.startsWith(prefix)) out.push(Number(k.slice(prefix.length)))
    return out
  }

  clear(): void {
    this.albums.clear()
    this.roots.clear()
    this.files.clear()
  }

  /** Whether `action` may run on this file; online-only files are refused for some actions too. */
  allows(action: string, libraryId: string, file: AvailabilityFile, cloudOnly = false): boolean {
    if ((NEEDS_REACHABLE.has(action) || isExternalApp(action)) && this.isUnreachable(libraryId, file)) return false
    if ((NEEDS_ONLINE.has(action) || isExternalApp(action)) && cloudOnly) return false
    return true
  }
}

export const availability = new AvailabilityRegistry()
