// Making a new album from a folder: the folder dialog, then `add_album` with the filters a new
// album starts with. The album editor and folder drops reach the same creation step later.
import { dialogs } from '../host'
import { call } from '../ipc/call'

/** The filters of a new album: every file type, no small-image filter, no excluded folders. */
export const NEW_ALBUM_FILTERS = { fileTypes: 7, smallImageFilter: 0, excludedFolders: [] as string[] }

export interface NewAlbum {
  id: number
  name: string
  path: string
  [k: string]: unknown
}

/** The folder's last path component, which names a new album. */
export function albumNameFromPath(folderPath: string): string {
  const parts = folderPath.split(/[\\/]+/).filter(Boolean)
  return parts.length > 0 ? parts[parts.length - 1] : folderPath
}

/** The chosen folder, or null when the dialog was cancelled. */
export async function pickAlbumFolder(title: string): Promise<string | null> {
  const chosen = await dialogs.open({ directory: true, multiple: false, title })
  const path = Array.isArray(chosen) ? chosen[0] : chosen
  return typeof path === 'string' && path.trim() !== '' ? path : null
}

/** Creates the album; a rejection keeps the back end's text, an empty answer fails on its own. */
export async function createAlbum(folderPath: string, name = albumNameFromPath(folderPath), description = ''): Promise<NewAlbum> {
  const album = await call<NewAlbum | null>('add_album', { folderPath, name, description, ...NEW_ALBUM_FILTERS, excludedFolders: [] })
  if (!album || typeof album.id !== 'number') throw new Error('Could not create album')
  return album
}

export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e))
