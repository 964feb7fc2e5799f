// The main window's side of the image editor: opening it for the focused file, remembering per
// source file where a copy saved from it belongs (its folder, and the collection shown), and
// taking in what the editor reports after a save.
import { call } from '../ipc/call'
import { setFileRotate } from '../ipc/commands'
import { openImageEditor } from '../windows/open'
import { windows } from '../host'
import { isLayeredDocument, FILE_KIND_IMAGE, FILE_KIND_RAW } from '../media/urls'
import type { AFile } from './sources'

export interface EditorMessage {
  type?: 'success' | 'failed'
  sourceFileId?: number
  saveAsNew?: boolean
  filePath?: string
}

export interface SaveContext {
  folderId: number | null
  collectionId: number | null
  tagId: number | null
}

export interface EditorSaveDeps {
  shownCollectionId: () => number | null
  shownTagId: () => number | null
  /** The listed record of a file, when it is listed. */
  listed: (fileId: number) => AFile | null
  /** Merges a fresh record into the list and reloads its thumbnail. */
  replaceRecord: (file: AFile) => void
  /** Lists the query again in place and focuses the first of the ids found in it. */
  reloadFocusing: (ids: number[]) => Promise<void> | void
  bumpVersion: (path: string) => void
  thumbnailSize: () => number
  rawDisplayOptions: () => unknown
  toast: (message: string, type: 'success' | 'error') => void
  t: (key: string) => string
}

/** Images and RAW files open in the editor; layered documents do not. */
export const editable = (f: { file_type?: number; name?: string; file_path?: string }) =>
  (f.file_type === FILE_KIND_IMAGE || f.file_type === FILE_KIND_RAW) && !isLayeredDocument(String(f.name ?? f.file_path ?? ''))

export function createEditorSaves(d: EditorSaveDeps) {
  const contexts = new Map<number, SaveContext>()

  async function open(file: AFile, reachable: boolean) {
    if (!editable(file)) return false
    contexts.set(file.id, { folderId: Number(file.folder_id) || null, collectionId: d.shownCollectionId(), tagId: d.shownTagId() })
    await openImageEditor(file as AFile & { file_type: number }, reachable)
    return true
  }

  async function savedAsNew(source: AFile | null, ctx: SaveContext | undefined, path: string) {
    const folderId = ctx?.folderId ?? (Number(source?.folder_id) || null)
    const added = folderId ? await call<AFile | null>('add_file_to_db', { folderId, filePath: path }) : null
    if (!added) return d.toast(d.t('tooltip.save_image.failed'), 'error')
    if (ctx?.collectionId) await call('add_files_to_collection', { collectionId: ctx.collectionId, fileIds: [added.id] }).catch((e) => console.error('Failed to add the saved image to the collection:', e))
    await d.reloadFocusing([added.id])
    d.toast(d.t('tooltip.save_image.save_as_success'), 'success')
  }

  async function overwritten(source: AFile | null, id: number, path: string) {
    d.bumpVersion(path)
    // The edit wrote the turn into the pixels: a turn still pending on the record is spent.
    if (source && Number(source.rotate) % 360 !== 0) {
      source.rotate = 0
      await setFileRotate(id, 0)
    }
    const fresh = await call<AFile | null>('update_file_info', { fileId: id, filePath: path })
    await call('get_file_thumb', {
      fileId: id, filePath: path, fileType: Number(fresh?.file_type ?? source?.file_type ?? FILE_KIND_IMAGE), orientation: Number(fresh?.e_orientation ?? 1) || 1,
      thumbnailSize: d.thumbnailSize(), rawDisplayOptions: d.rawDisplayOptions(), forceRegenerate: true,
    })
    if (fresh) d.replaceRecord({ ...(source ?? {}), ...fresh, id })
    else if (source) d.replaceRecord(source)
    d.toast(d.t('tooltip.save_image.success'), 'success')
  }

  async function onMessage(m: EditorMessage | null | undefined) {
    if (!m || (m.type !== 'success' && m.type !== 'failed')) return
    await windows.destroy('imageeditor').catch(() => undefined)
    const id = Number(m.sourceFileId)
    if (m.type === 'failed' || !m.filePath) return d.toast(d.t('tooltip.save_image.failed'), 'error')
    const source = d.listed(id)
    if (m.saveAsNew) return savedAsNew(source, contexts.get(id), m.filePath)
    return overwritten(source, id, m.filePath)
  }

  return { open, onMessage, contextOf: (id: number) => contexts.get(id) }
}

export type EditorSaves = ReturnType<typeof createEditorSaves>
