// Saving an album's edit and removing an album, with the scan queue bookkeeping around them:
// an edit that changes what a scan takes in pauses the album's scan first and queues it again
// afterwards, and a failed save puts the queue back as it was.
import { call } from '../ipc/call'
import { enqueueAlbum, settle, type IndexState } from './indexQueue'
import { isUnderOrSame } from './folderTree'

export interface ScanFilters {
  fileTypes: number
  smallImageFilter: number
  excludedFolders: string[]
}

/** The filters stored on an album record, with the defaults of an album that has none. */
export function filtersOf(album: Record<string, unknown>): ScanFilters {
  const types = Number(album.file_types)
  return {
    fileTypes: Number.isInteger(types) && album.file_types != null ? types : 7,
    smallImageFilter: Number(album.small_image_filter) || 0,
    excludedFolders: Array.isArray(album.excluded_folders) ? album.excluded_folders.map(String) : [],
  }
}

/** Filters compare by value; the excluded folders as a set (their order means nothing). */
export function sameFilters(a: ScanFilters, b: ScanFilters): boolean {
  const key = (f: ScanFilters) => JSON.stringify({ fileTypes: f.fileTypes, smallImageFilter: f.smallImageFilter, excludedFolders: [...f.excludedFolders].sort() })
  return key(a) === key(b)
}

export interface EditValues extends ScanFilters {
  name: string
  description: string
}

export interface QueueActions {
  pause: (albumId: number) => Promise<void>
}

/**
 * Saves the edit. When the filters change, a queued album is paused first and, once saved,
 * queued again; a failure restores its queue place, its paused flag and the status.
 * Answers whether the filters changed; throws "Could not save album" when the save failed.
 */
export async function saveAlbumEdit(
  index: IndexState,
  queue: QueueActions | null,
  album: Record<string, unknown> & { id: number },
  values: EditValues,
): Promise<{ filtersChanged: boolean }> {
  const filtersChanged = !sameFilters(filtersOf(album), values)
  const id = album.id
  const position = index.albumQueue.indexOf(id)
  const before = { position, status: index.status, paused: index.pausedAlbumIds.includes(id), queueLength: index.albumQueue.length }
  if (filtersChanged && position >= 0 && queue) await queue.pause(id)
  const excludedFolders = [...values.excludedFolders].sort()
  let ok = false
  try {
    // The back end answers null once saved; a failure reaches here as false (or a rejection).
    ok = (await call<boolean | null>('edit_album', {
      id, name: values.name, description: values.description, fileTypes: values.fileTypes,
      smallImageFilter: values.smallImageFilter, excludedFolders,
    })) !== false
  } catch {
    ok = false
  }
  if (!ok) {
    if (filtersChanged && before.position >= 0) restoreQueueEntry(index, id, before)
    throw new Error('Could not save album')
  }
  Object.assign(album, { name: values.name, description: values.description, file_types: values.fileTypes, small_image_filter: values.smallImageFilter, excluded_folders: excludedFolders })
  if (filtersChanged) enqueueAlbum(index, id)
  return { filtersChanged }
}

function restoreQueueEntry(index: IndexState, id: number, before: { position: number; status: number; paused: boolean; queueLength: number }) {
  if (!index.albumQueue.includes(id)) {
    // The head that was cancelled cannot be made to run again at once; it goes back behind the
    // album that took its place, or first when the queue emptied.
    const at = index.albumQueue.length === 0 ? 0 : Math.max(1, Math.min(before.position, index.albumQueue.length))
    index.albumQueue.splice(at, 0, id)
  }
  if (before.paused) {
    if (!index.pausedAlbumIds.includes(id)) index.pausedAlbumIds.push(id)
  } else {
    index.pausedAlbumIds = index.pausedAlbumIds.filter((x) => x !== id)
  }
  if (before.queueLength === 1 && index.albumQueue.length === 1) index.status = before.status
  else settle(index)
}

/**
 * Removes the album: a scan of it is paused first; on success it leaves the queue and the paused
 * list, and an emptied queue starts from nothing. Answers whether the album was removed.
 */
export async function removeAlbum(index: IndexState, queue: QueueActions | null, albumId: number): Promise<boolean> {
  if (index.albumQueue[0] === albumId && queue) await queue.pause(albumId)
  // Null once the album is gone; a failure reaches here as false.
  const answer = await call<unknown>('remove_album', { id: albumId })
  if (answer === false) return false
  index.albumQueue = index.albumQueue.filter((id) => id !== albumId)
  index.pausedAlbumIds = index.pausedAlbumIds.filter((id) => id !== albumId)
  if (index.albumQueue.length === 0 && index.pausedAlbumIds.length === 0) {
    Object.assign(index, { albumName: '', phase: 'discovering', discovered: 0, processed: 0, searchReady: 0, indexed: 0, total: 0, searchTotal: 0, failed: 0 })
  }
  settle(index)
  return true
}

/** Why a folder cannot become a new album: the same folder is one, or it overlaps one. */
export function albumPathConflict(path: string, albums: { id: number; path: string }[]): { kind: 'exists' | 'nested'; albumId: number } | null {
  // Linux paths keep their case: two folders differing only in case are two folders.
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '')
  const p = norm(path)
  for (const a of albums) if (norm(a.path) === p) return { kind: 'exists', albumId: a.id }
  for (const a of albums) {
    if (isUnderOrSame(p, norm(a.path)) || isUnderOrSame(norm(a.path), p)) return { kind: 'nested', albumId: a.id }
  }
  return null
}

/**
 * The local paths of a drop's `text/uri-list`: `file://` URIs with an empty host or "localhost",
 * percent-decoded. A URI naming another host is refused rather than read as a local path.
 */
export function pathsFromUriList(text: string): { paths: string[]; refused: string[] } {
  const paths: string[] = []
  const refused: string[] = []
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (!line || line.startsWith('#')) continue
    const m = /^file:\/\/([^/]*)(\/.*)$/i.exec(line)
    if (!m || (m[1] !== '' && m[1].toLowerCase() !== 'localhost')) {
      refused.push(line)
      continue
    }
    try {
      paths.push(decodeURIComponent(m[2]))
    } catch {
      refused.push(line)
    }
  }
  return { paths, refused }
}
