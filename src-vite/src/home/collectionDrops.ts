// Files dragged inside the window onto a collection: what the drag carries, and the add with its
// toasts and notice. The content view's own drag puts the ids under INTERNAL_DRAG_TYPE as
// {"fileIds": [...]}; other drags (files from outside) are not collection drops.
import { call } from '../ipc/call'
import { INTERNAL_DRAG_TYPE } from '../content/actions/dropTarget'

/** The dragged file ids, or null when the drag is not the window's own files. */
export function draggedFileIds(dt: DataTransfer | null | undefined): number[] | null {
  if (!dt || !dt.types.includes(INTERNAL_DRAG_TYPE)) return null
  try {
    const data = JSON.parse(dt.getData(INTERNAL_DRAG_TYPE) || 'null')
    const ids = Array.isArray(data?.fileIds) ? data.fileIds.filter((id: unknown) => Number.isInteger(id) && (id as number) > 0) : []
    return ids.length > 0 ? [...new Set<number>(ids)] : null
  } catch {
    return null
  }
}

export interface DropDeps {
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>, plural?: number) => string
  emit: (event: string, payload?: unknown) => void
}

interface AddAnswer { added: number; skipped: number; addedFileIds: number[]; skippedFileIds: number[] }

/** Adds the files; answers what was added, or null when the add failed (said in a toast). */
export async function dropOnCollection(collectionId: number, fileIds: number[], d: DropDeps): Promise<AddAnswer | null> {
  let a: AddAnswer
  try {
    a = await call<AddAnswer>('add_files_to_collection', { collectionId, fileIds })
  } catch (e) {
    console.error('Failed to add files to collection:', e)
    d.toast(d.t('collection.add_failed_toast', { count: fileIds.length }, fileIds.length), 'error')
    return null
  }
  if (a.added > 0) d.toast(d.t('collection.added_toast', { count: a.added }, a.added), 'success')
  if (a.skipped > 0) d.toast(d.t('collection.already_exists_toast', { count: a.skipped }, a.skipped), 'info')
  d.emit('collection-files-dropped', { collectionId, count: a.added, fileIds: a.addedFileIds })
  return a
}
