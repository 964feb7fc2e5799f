// Switching the current library: the old library's state is written first, its scans and the face
// search are stopped, then the back end switches and every view starts again from the new state.
import { emit } from '../host'
import { call } from '../ipc/call'
import { flushLibraryStateWrites, type LibraryStore } from '../stores/library'

export interface SwitchSteps {
  library: LibraryStore
  setBusy: (busy: boolean) => void
  /** Forgets the corrupted flag of the old library. */
  clearCorrupted: () => void
  /** Reads the configuration again (libraries and the current id). */
  reloadConfig: () => Promise<void>
  /** New instances of the sidebar panel and the content view. */
  recreateViews: () => void
  runChecks: () => Promise<void>
}

export async function switchLibrary(id: string, s: SwitchSteps): Promise<boolean> {
  const { library } = s
  s.setBusy(true)
  s.clearCorrupted()
  try {
    library.save()
    await flushLibraryStateWrites()
    library._initialized = false
    if (library.index.status > 0) {
      for (const albumId of [...library.index.albumQueue]) await call('cancel_indexing', { albumId })
    }
    await call('cancel_face_index')
    await call('switch_library', { id })
    await reopenLibrary(s)
    return true
  } catch (e) {
    console.error('Failed to switch library:', e)
    library._initialized = true
    await s.runChecks()
    return false
  } finally {
    s.setBusy(false)
  }
}

/** The library changed under the window (a switch, or the library manager): start again from it. */
export async function reopenLibrary(s: Omit<SwitchSteps, 'setBusy' | 'clearCorrupted'>): Promise<void> {
  await s.library.reload()
  await s.reloadConfig()
  s.recreateViews()
  await s.runChecks()
  await emit('library-switched').catch((e) => console.error('Failed to announce the library switch:', e))
}
