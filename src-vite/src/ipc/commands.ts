// Command functions with logic of their own; every other command goes through `call` directly.
import { call } from './call'
import { availability } from '../media/availability'
import { throttleLatest } from '../util/throttle'
import { STATE_WRITE_INTERVAL_MS } from './writeSpacing'
import { formatDate } from '../format/date'

/** The library id and settings a command function needs, read when it starts. */
export interface CommandContext {
  libraryId: () => string | null
  imageSearchModel?: () => number
}

export interface Album {
  id: number
  path: string
  is_accessible?: boolean
  [k: string]: unknown
}

/** Albums with their flags; null when the request failed or the library changed meanwhile. */
export async function getAllAlbums(ctx: CommandContext, refreshAccessibility = false): Promise<Album[] | null> {
  const lib = ctx.libraryId()
  const albums = await call<Album[] | null>('get_all_albums', { refreshAccessibility })
  if (!Array.isArray(albums) || ctx.libraryId() !== lib) return null
  if (lib) for (const a of albums) if (typeof a.is_accessible === 'boolean') availability.setAlbum(lib, a.id, a.is_accessible)
  const out: Album[] = []
  for (const a of albums) {
    const is_favorite = await call<boolean>('get_folder_favorite', { folderPath: a.path })
    const is_excluded_from_search = await call<boolean>('get_folder_search_excluded', { folderPath: a.path })
    out.push({ ...a, is_favorite, is_excluded_from_search, is_expanded: false, children: null })
  }
  return ctx.libraryId() === lib ? out : null
}

/** A folder with its children, each with the favourite and search-exclusion flags. */
export async function fetchFolder(path: string, isRecursive: boolean, sort: number) {
  const folder = await call<Record<string, any> | null>('fetch_folder', { path, isRecursive, sort })
  if (!folder) return null
  const flags = async (f: Record<string, any>) => {
    const folderPath = f.path ?? f.folder_path
    const [favorite, excluded] = await Promise.all([
      call<boolean>('get_folder_favorite', { folderPath }),
      call<boolean>('get_folder_search_excluded', { folderPath }),
    ])
    f.is_favorite = favorite
    f.is_excluded_from_search = excluded
  }
  // Sent together: a folder of 500 subfolders would otherwise wait for 1,000 answers in turn.
  await Promise.all([folder, ...(Array.isArray(folder.children) ? folder.children : [])].map(flags))
  return folder
}

export async function checkAlbumAccessibility(ctx: CommandContext, albumId: number): Promise<boolean> {
  const lib = ctx.libraryId()
  const ok = (await call<boolean>('check_album_accessibility', { albumId })) === true
  if (lib && ctx.libraryId() === lib) availability.setAlbum(lib, albumId, ok)
  return ok
}

export async function getFileThumbs(
  files: Record<string, unknown>[],
  thumbnailSize: number,
  rawDisplayOptions: unknown,
  forceRegenerate = false,
): Promise<unknown[]> {
  const reply = await call<unknown>('get_file_thumbs', { files, thumbnailSize, rawDisplayOptions, forceRegenerate })
  if (!Array.isArray(reply) || reply.length !== files.length) {
    const got = Array.isArray(reply) ? String(reply.length) : 'a non-array response'
    throw new Error(`Invalid thumbnail batch response: expected ${files.length} results, received ${got}`)
  }
  return reply
}

export async function searchSimilarImages(ctx: CommandContext, params: Record<string, unknown>): Promise<unknown[]> {
  if (params.searchText) await call('set_image_search_model', { model: ctx.imageSearchModel?.() ?? 0 })
  const reply = await call<unknown[] | null>('search_similar_images', { params, libraryId: ctx.libraryId() })
  return reply ?? []
}

export const normalizeRotation = (angle: number) => ((angle % 360) + 360) % 360

export function setFileRotate(fileId: number, rotate: number) {
  return call('set_file_rotate', { fileId, rotate: normalizeRotation(rotate) })
}

/** Runs `work` inside a file transfer batch; the batch always ends, failures are only logged. */
export async function withFileTransferBatch<T>(work: (batchId: string | null) => Promise<T>): Promise<T> {
  let batchId: string | null = null
  try {
    batchId = (await call<string | null>('begin_file_transfer_batch')) ?? null
  } catch (e) {
    console.error('Failed to begin file transfer batch:', e)
  }
  try {
    return await work(batchId)
  } finally {
    try {
      await call('end_file_transfer_batch', { batchId })
    } catch (e) {
      console.error('Failed to end file transfer batch:', e)
    }
  }
}

export interface CopyPathFile {
  file_path: string
  media_subtype?: string | null
  companion_path?: string | null
}

/** Copies the paths of the files (with their companions when asked); answers how many were sent. */
export async function copyFilePaths(files: CopyPathFile[], withCompanions: boolean, groupRawPairs: boolean): Promise<number> {
  const paths: string[] = []
  const add = (p: string) => {
    if (!paths.includes(p)) paths.push(p)
  }
  for (const f of files) {
    if (!f.file_path) continue
    add(f.file_path)
    const paired = f.media_subtype === 'live_photo' || (groupRawPairs && f.media_subtype === 'raw_jpeg_pair')
    if (withCompanions && paired) {
      if (!f.companion_path) throw new Error('Companion path is unavailable')
      add(f.companion_path)
    }
  }
  if (paths.length === 0) return 0
  await call('copy_file_paths', { filePaths: paths })
  return paths.length
}

export async function isCloudOnlyFile(filePath: string): Promise<boolean> {
  return (await call<boolean>('is_cloud_only_file', { filePath })) === true
}

let mediaBaseUrl: string | null = null
let mediaBaseRequest: Promise<string | null> | null = null

/** Fetched once at start-up; later callers get the kept value (null when it failed). */
export function fetchOriginalMediaBaseUrl(): Promise<string | null> {
  if (!mediaBaseRequest) {
    mediaBaseRequest = call<string>('original_media_base_url').then(
      (url) => (mediaBaseUrl = typeof url === 'string' && url ? url : null),
      (e) => {
        console.error('Failed to get original media base URL:', e)
        return null
      },
    )
  }
  return mediaBaseRequest
}
export const originalMediaBaseUrl = () => mediaBaseUrl

export async function getBuildTime(locale: string): Promise<string> {
  const seconds = await call<number | null>('get_build_time')
  return seconds == null ? '' : formatDate(seconds, 'date_time', locale)
}

/** The focused item's index, written at most twice a second however fast the focus moves. */
export const setLastSelectedItemIndex = throttleLatest(
  (index: number) => call('set_last_selected_item_index', { index }),
  STATE_WRITE_INTERVAL_MS,
)
