// A file and the file shown with it: a Live Photo's video always, a RAW file's JPEG or HEIF
// partner while RAW pairs are grouped. Moves, copies, deletes and the clipboard take the unit.
import type { AFile } from '../sources'
import { baseName } from '../../format/paths'

export interface Unit {
  file: AFile
  /** The partner that goes with the file, or null for a file alone. */
  companion: { id: number; path: string } | null
}

export const isLivePhoto = (f: AFile) => f.media_subtype === 'live_photo'
export const isRawPair = (f: AFile) => f.media_subtype === 'raw_jpeg_pair'

export function unitOf(f: AFile, groupRawPairs: boolean): Unit {
  const paired = isLivePhoto(f) || (isRawPair(f) && groupRawPairs)
  const id = Number(f.live_photo_video_id)
  const path = typeof f.live_photo_video_path === 'string' ? f.live_photo_video_path : ''
  return { file: f, companion: paired && id > 0 && path ? { id, path } : null }
}

/** The unit's paths: the file's, then its partner's. */
export function unitPaths(u: Unit): string[] {
  const own = typeof u.file.file_path === 'string' && u.file.file_path ? [u.file.file_path] : []
  return u.companion ? [...own, u.companion.path] : own
}

/** The extension of a RAW pair's partner in capitals ("JPEG", "HEIC"), for the scope's label. */
export function companionFormat(u: Unit): string | null {
  if (!u.companion) return null
  const ext = baseName(u.companion.path).split('.').pop()?.toLowerCase() ?? ''
  if (ext === 'jpg' || ext === 'jpeg') return 'JPEG'
  if (ext === 'heic' || ext === 'heif') return 'HEIC'
  return ext ? ext.toUpperCase() : null
}
