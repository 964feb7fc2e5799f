// The folder tree's menu as data. Favourite and search exclusion only change the library, so they
// stay enabled on a folder that cannot be reached; everything that touches the disk does not.
import { isMac } from '../platform'
import { SEPARATOR, type MenuItem } from './menuItems'

export interface FolderMenuState {
  isFavorite: boolean
  isExcluded: boolean
  /** The album is unreachable or the folder check said no. */
  unreachable: boolean
  refreshing: boolean
}

export interface FolderMenuActions {
  favorite(): void
  newFolder(): void
  rename(): void
  reveal(): void
  refresh(): void
  toggleSearch(): void
}

export function folderMenuItems(s: FolderMenuState, a: FolderMenuActions, t: (k: string) => string): MenuItem[] {
  const off = s.unreachable
  return [
    { id: 'favorite', label: t(s.isFavorite ? 'menu.meta.unfavorite' : 'menu.meta.favorite'), icon: 'heart', action: a.favorite },
    SEPARATOR,
    { id: 'new-folder', label: t('menu.file.new_folder'), icon: 'plus', disabled: off, action: a.newFolder },
    { id: 'rename', label: t('menu.file.rename'), disabled: off, action: a.rename },
    { id: 'reveal', label: t(isMac() ? 'menu.file.reveal_in_finder' : 'menu.file.reveal_in_file_explorer'), icon: 'folder', disabled: off, action: a.reveal },
    SEPARATOR,
    { id: 'refresh', label: t('menu.album.refresh_folders'), disabled: off || s.refreshing, action: a.refresh },
    { id: 'search', label: t(s.isExcluded ? 'menu.album.include_in_search' : 'menu.album.exclude_from_search'), icon: 'search', action: a.toggleSearch },
  ]
}
