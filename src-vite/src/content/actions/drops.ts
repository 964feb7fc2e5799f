// Files dropped into the window from outside, and the clipboard pasted: copied into the folder
// the album view shows. Paths from a file manager come as file URLs (a URL naming another host
// is refused: on Linux it is no file of this machine), file objects without a path as their
// bytes (sent as Base64 text: a list of numbers of a 200 MiB file would be larger than the
// webview's engine can hold as one string), and web addresses are fetched by the back end.
import { call } from '../../ipc/call'
import { createChannel } from '../../host'
import { currentPlatform, type Platform } from '../../platform'
import type { AFile } from '../sources'
import { refreshAfterChange, type RefreshDeps } from './refreshes'

export const MAX_DROPPED_BYTES = 209715200

/** The folder dropped files go to: the album view's folder. */
export interface DropFolder {
  albumId: number
  folderId: number
  folderPath: string
}

/** A file URL's path, or null: another host than this machine, or no file URL at all. */
export function fileUrlToPath(text: string, platform: Platform = currentPlatform()): string | null {
  let url: URL
  try {
    url = new URL(text.trim())
  } catch {
    return null
  }
  if (url.protocol !== 'file:') return null
  const host = url.hostname.toLowerCase()
  const path = decodeURIComponent(url.pathname)
  if (platform === 'windows') {
    if (host && host !== 'localhost') return `\\\\${url.hostname}${path.replace(/\//g, '\\')}`
    return path.replace(/^\/([A-Za-z]:)/, '$1').replace(/\//g, '\\')
  }
  return host === '' || host === 'localhost' ? path : null
}

/** The lines of a `text/uri-list` (comments left out). */
export const uriListLines = (text: string) =>
  text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith('#'))

export const isWebAddress = (text: string) => /^https?:\/\//i.test(text.trim())

/** A file object the back end may take: it has an extension and 0 < size ≤ 200 MiB. */
export const importableObject = (f: { name: string; size: number }) => /\.[^./\\]+$/.test(f.name) && f.size > 0 && f.size <= MAX_DROPPED_BYTES

/** Standard Base64 of the bytes, a slice at a time (a multiple of 3 bytes, so the parts join). */
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = []
  const step = 3 * 0x4000
  for (let i = 0; i < bytes.length; i += step) parts.push(btoa(String.fromCharCode(...bytes.subarray(i, i + step))))
  return parts.join('')
}

export interface DroppedContent {
  uriList: string
  plainText: string
  files: { name: string; size: number; bytes: () => Promise<ArrayBuffer> }[]
}

export interface DropDeps extends RefreshDeps {
  /** The album view's folder, or null where files cannot be dropped. */
  folder: () => Promise<DropFolder | null>
  groupRawPairs: () => boolean
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

export function createDrops(d: DropDeps) {
  function notice() {
    d.toast(d.t('msgbox.drop_import.title'), 'info')
  }

  /** Imports what was dropped; answers how many files came in. */
  async function drop(content: DroppedContent): Promise<number> {
    const folder = await d.folder()
    if (!folder) {
      notice()
      return 0
    }
    const lines = uriListLines(content.uriList)
    const paths = lines.map((l) => fileUrlToPath(l)).filter((p): p is string => !!p)
    let imported = 0
    if (paths.length > 0) {
      const channel = createChannel(() => undefined)
      try {
        const failures = await call<[string, string][]>('import_files', {
          libraryId: d.libraryId(), filePaths: paths, folderId: folder.folderId, folderPath: folder.folderPath,
          groupRawJpegPairs: d.groupRawPairs(), onProgress: channel.id,
        })
        imported = paths.length - (Array.isArray(failures) ? failures.length : 0)
        if (Array.isArray(failures) && failures.length > 0) d.toast(`${failures[0][0]}: ${failures[0][1]}`, 'error')
      } catch (e) {
        d.toast(errorText(e), 'error')
      }
    } else {
      const objects = content.files.filter(importableObject)
      if (objects.length > 0) {
        for (const f of objects) {
          const bytes = toBase64(new Uint8Array(await f.bytes()))
          const added = await call<AFile | null>('import_file_bytes', { bytes, name: f.name, folderId: folder.folderId, folderPath: folder.folderPath })
          if (added) imported++
        }
      } else {
        const urls = [...new Set([...lines, ...uriListLines(content.plainText)].filter(isWebAddress))]
        if (urls.length === 0) {
          d.toast(d.t('msgbox.drop_import.no_files'), 'warning')
          return 0
        }
        for (const url of urls) {
          const added = await call<AFile | null>('import_url', { url, folderId: folder.folderId, folderPath: folder.folderPath })
          if (added) imported++
        }
      }
    }
    if (imported > 0) {
      d.toast(d.t('msgbox.drop_import.success', { count: imported }, imported), 'success')
      await refreshAfterChange(d, [folder.albumId])
    }
    return imported
  }

  /** A folder of an album as a drop folder; null when it has no record. */
  async function folderAt(t: { albumId: number; folderPath: string }): Promise<DropFolder | null> {
    const f = await call<{ id?: number } | null>('select_folder', { albumId: t.albumId, folderPath: t.folderPath }).catch(() => null)
    return f && typeof f.id === 'number' && f.id > 0 ? { albumId: t.albumId, folderId: f.id, folderPath: t.folderPath } : null
  }

  /** "file.paste": the clipboard's files or image into the shown folder, or the one named. */
  async function paste(target?: { albumId: number; folderPath: string }): Promise<number> {
    const folder = target ? await folderAt(target) : await d.folder()
    if (!folder) {
      notice()
      return 0
    }
    const reachable = await call<boolean>('is_directory_accessible', { path: folder.folderPath }).catch(() => false)
    if (reachable !== true) {
      d.toast(d.t('import_files.destination_unavailable'), 'error')
      return 0
    }
    let added: AFile[]
    try {
      added = await call<AFile[]>('import_clipboard', { folderId: folder.folderId, folderPath: folder.folderPath, groupRawJpegPairs: d.groupRawPairs() })
    } catch (e) {
      const text = errorText(e)
      d.toast(text.startsWith('clipboard_pair_failed:') ? text.slice('clipboard_pair_failed:'.length).trim() : text, 'error')
      return 0
    }
    if (!Array.isArray(added) || added.length === 0) {
      d.toast(d.t('msgbox.drop_import.no_clipboard_image'), 'info')
      return 0
    }
    d.toast(d.t('msgbox.drop_import.success', { count: added.length }, added.length), 'success')
    await refreshAfterChange(d, [folder.albumId])
    return added.length
  }

  return { drop, paste }
}
