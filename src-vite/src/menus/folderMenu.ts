// The folder tree's menu as data. Favourite and search exclusion only change the library, so they
// stay enabled on a folder that cannot be reached; everything that touches the disk does not,
// and what would move or delete the album's own folder is off on the album root.
import { isMac } from '../platform'
import { SEPARATOR, type MenuItem } from './menuItems'

export interface FolderMenuState {
  isFavorite: boolean
  isExcluded: boolean
  /** The album is unreachable or the folder check said no. */
  unreachable: boolean
  refreshing: boolean
  /** The folder is the album's root. */
  isRoot: boolean
  /** The clipboard holds files or an image to paste. */
  canPaste: boolean
  /** Deletes go for good rather than to the trash (the settings' delete behaviour). */
  permanentDelete: boolean
}

export interface FolderMenuActions {
  favorite(): void
  newFolder(): void
  rename(): void
  importFiles(): void
  paste(): void
  moveWithinLibrary(): void
  moveToFolder(): void
  copyToFolder(): void
  reveal(): void
  refresh(): void
  toggleSearch(): void
  delete(): void
}

export function folderMenuItems(s: FolderMenuState, a: FolderMenuActions, t: (k: string) => string): MenuItem[] {
  const off = s.unreachable
  return [
    { id: 'favorite', label: t(s.isFavorite ? 'menu.meta.unfavorite' : 'menu.meta.favorite'), icon: 'heart', action: a.favorite },
    SEPARATOR,
    { id: 'new-folder', label: t('menu.file.new_folder'), icon: 'plus', disabled: off, action: a.newFolder },
    { id: 'rename', label: t('menu.file.rename'), disabled: off, action: a.rename },
    { id: 'import', label: `${t('import_files.title')}…`, disabled: off, action: a.importFiles },
    { id: 'paste', label: t('menu.file.paste'), disabled: off || !s.canPaste, action: a.paste },
    {
      id: 'move-copy', label: t('menu.file.move_copy'), disabled: off || s.isRoot,
      children: [
        { id: 'move-within-library', label: t('menu.file.move_within_library'), action: a.moveWithinLibrary },
        { id: 'move-to-folder', label: t('menu.file.move_to_folder'), action: a.moveToFolder },
        { id: 'copy-to-folder', label: t('menu.file.copy_to_folder'), action: a.copyToFolder },
      ],
    },
    { id: 'reveal', label: t(isMac() ? 'menu.file.reveal_in_finder' : 'menu.file.reveal_in_file_explorer'), icon: 'folder', disabled: off, action: a.reveal },
    SEPARATOR,
    { id: 'refresh', label: t('menu.album.refresh_folders'), disabled: off || s.refreshing, action: a.refresh },
    { id: 'search', label: t(s.isExcluded ? 'menu.album.include_in_search' : 'menu.album.exclude_from_search'), icon: 'search', action: a.toggleSearch },
    SEPARATOR,
    {
      id: 'delete', label: t(s.permanentDelete ? 'menu.album.delete_folder' : 'msgbox.move_to_trash.title'),
      disabled: off || s.isRoot, action: a.delete,
    },
  ]
}
