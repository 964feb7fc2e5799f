// Closing the main window: the page saves what it must (a running index is paused, the recovery
// information cleared, the library state written), then the window closes whatever that did.
import { windows, windowLabel } from './host'
import { call } from './ipc/call'
import { isMac } from './platform'
import { buildSavedState, flushLibraryStateWrites, type LibraryStore } from './stores/library'
import { setLastSelectedItemIndex } from './ipc/commands'

export async function saveOnClose(library: LibraryStore): Promise<void> {
  if (!library._initialized) return
  try {
    if (library.index.status === 1) library.index.status = 2
    await setLastSelectedItemIndex.flush()
    await flushLibraryStateWrites()
    await call('clear_index_recovery_info')
    if (library._libraryId) await call('save_library_state', { id: library._libraryId, state: buildSavedState(library.$state) })
  } catch (e) {
    console.error('Failed to save state on close:', e)
  }
}

export async function installCloseHandler(library: LibraryStore): Promise<void> {
  const label = windowLabel()
  let closing = false
  try {
    await windows.onCloseRequested(async () => {
      if (closing) return
      closing = true
      try {
        if (isMac()) {
          await windows.hide(label)
          return
        }
        await saveOnClose(library)
        await windows.destroy(label)
      } catch (e) {
        console.error('Failed to close window:', e)
      } finally {
        closing = false
      }
    })
  } catch (e) {
    console.error('Failed to install close handler:', e)
  }
  // Whatever way the page goes, the writes still waiting for their turn are sent.
  window.addEventListener('pagehide', () => {
    void setLastSelectedItemIndex.flush()
    void flushLibraryStateWrites()
  })
}
