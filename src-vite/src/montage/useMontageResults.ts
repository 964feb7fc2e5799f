// The main window's side of a saved collage: the montage window is destroyed, and a file saved
// inside the album folder shown is added to the library and shown.
import { onBeforeUnmount, onMounted } from 'vue'
import { listen, windows, type UnlistenFn } from '../host'
import { call } from '../ipc/call'
import { isPathInside } from '../format/paths'
import { folderOf } from './naming'

export interface MontageResultDeps {
  /** The album and folder the list shows, or null when it shows no folder. */
  shownFolder: () => { albumId: number; path: string } | null
  /** The saved file's record, once it is in the library. */
  added: (file: { id: number }) => void
}

export async function onMontageSaved(payload: unknown, d: MontageResultDeps): Promise<void> {
  const p = payload as { type?: string; filePath?: string } | null
  if (!p || p.type !== 'success') return
  await windows.destroy('montage').catch((e) => console.error('Failed to close the montage window:', e))
  const filePath = typeof p.filePath === 'string' ? p.filePath : ''
  const shown = d.shownFolder()
  const folderPath = folderOf(filePath)
  if (!shown || !folderPath || !isPathInside(folderPath, shown.path)) return
  const folder = await call<{ id: number } | null>('select_folder', { albumId: shown.albumId, folderPath })
  if (!folder || !(folder.id > 0)) return
  const added = await call<{ id: number } | null>('add_file_to_db', { folderId: folder.id, filePath })
  if (added) d.added(added)
}

export function useMontageResults(d: MontageResultDeps): void {
  let off: UnlistenFn | null = null
  let gone = false
  onMounted(async () => {
    try {
      const un = await listen('message-from-montage', ({ payload }) => void onMontageSaved(payload, d))
      if (gone) un()
      else off = un
    } catch (e) {
      console.error('Failed to listen for the montage window:', e)
    }
  })
  onBeforeUnmount(() => {
    gone = true
    off?.()
  })
}
