// Choosing an album in the sidebar: the content view's album source reads this selection.
import type { useLibraryStore } from '../stores/library'
import type { useUiStore } from '../stores/ui'

type LibraryStore = ReturnType<typeof useLibraryStore>
type UiStore = ReturnType<typeof useUiStore>

/** Shows the album's root with its files; the content pane answers the keyboard afterwards. */
export function selectSidebarAlbum(library: LibraryStore, ui: UiStore, album: { id: number; path: string }): void {
  library.album.id = album.id
  library.album.folderId = null
  library.album.folderPath = album.path
  library.album.selected = true
  ui.requestCountUpdate({ source: 'album', id: album.id })
  library.activePane = 'main'
  library.album.activateTick++
}
