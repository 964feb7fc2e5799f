// The menus of a file and of a selection, as pure functions of what is shown. Each entry names the
// action the content view runs. Actions whose windows and dialogs do not exist yet are listed in
// PENDING_ACTIONS: their entries are left out and their keys do nothing until they are built.
import { isMac } from '../platform'
import { SEPARATOR, SUBMENU_OPEN_DELAY_MS, type MenuItem } from './menuItems'
import { NEEDS_ONLINE, NEEDS_REACHABLE } from '../media/availability'
import { shortcutLabel } from '../shortcuts/match'
import { wallpaperApplies } from '../content/actions/wallpaper'
import { isLayeredDocument } from '../media/urls'

/** Actions without their window, dialog or file operation yet. */
export const PENDING_ACTIONS: ReadonlySet<string> = new Set([
])
export const isPending = (action: string) => PENDING_ACTIONS.has(action) || (action.startsWith('open-external-app') && PENDING_ACTIONS.has('open-external-app'))

export interface MenuFile {
  id: number
  file_type?: number
  is_favorite?: boolean | number
  media_subtype?: string | null
  album_id?: number | null
  name?: string
}

export interface FileMenuContext {
  /** The album view shows an album (not the collection pane): the cover entry is offered. */
  albumView: boolean
  inCollection: boolean
  facesEnabled: boolean
  /** The original cannot be reached (album or folder unreachable). */
  unavailable: boolean
  cloudOnly: boolean
  /** `settings.fileDeleteBehavior` is "permanent": the delete entry says so. */
  permanentDelete?: boolean
  /** The applications of a kind the user set up, and the id of the default one. */
  apps?: (kind: 'image' | 'video') => { id: string; name: string; path: string }[]
  defaultAppId?: (kind: 'image' | 'video') => string | null
  run: (action: string) => void
  t: (key: string) => string
}

const isImage = (f: MenuFile) => f.file_type === 1 || f.file_type === 3

/** "Move / Copy": within the library, to any folder, a copy to any folder. */
function moveCopyItems(c: FileMenuContext, disabled = false): MenuItem {
  const items = [
    entry(c, 'move-within-library', c.t('menu.file.move_within_library')),
    entry(c, 'move-to-folder', c.t('menu.file.move_to_folder')),
    entry(c, 'copy-to-folder', c.t('menu.file.copy_to_folder')),
  ].map((i) => (disabled ? { ...i, disabled: true } : i))
  return { id: 'move-copy', label: c.t('menu.file.move_copy'), disabled: disabled || c.unavailable, hidden: items.every((i) => i.hidden), children: items }
}
/** "Open in external app...": the kind's applications, then "Manage apps...". */
function openWithItems(c: FileMenuContext, kind: 'image' | 'video' | null, disabled = false): MenuItem {
  const apps = kind ? (c.apps?.(kind) ?? []) : []
  const def = kind ? (c.defaultAppId?.(kind) ?? null) : null
  const off = disabled || c.unavailable || c.cloudOnly
  const children: MenuItem[] = [
    ...apps.map((a) => ({
      id: `open-external-app:${a.id}`, label: a.name || a.path, shortcut: a.id === def ? shortcutLabel('file.openExternalApp') : undefined,
      disabled: off, action: () => c.run(`open-external-app:${a.id}`),
    })),
    ...(apps.length > 0 ? [SEPARATOR] : []),
    { id: 'manage-external-apps', label: c.t('menu.file.manage_app'), disabled, action: () => c.run('manage-external-apps') },
  ]
  return { id: 'open-external', label: c.t('menu.file.open_in_app'), hidden: kind === null, disabled: off, children }
}
const kindOfFile = (f: MenuFile) => (f.file_type === 2 ? 'video' : isImage(f) ? 'image' : null)

const deleteLabel = (c: FileMenuContext) => c.t(c.permanentDelete ? 'menu.file.delete' : 'msgbox.move_to_trash.title')

function ratingItems(c: FileMenuContext, disabled = false): MenuItem[] {
  const stars = ['one_star', 'two_stars', 'three_stars', 'four_stars', 'five_stars']
  return [
    { id: 'rating-0', label: c.t('rating.clear_rating'), disabled, action: () => c.run('rating-0') },
    SEPARATOR,
    ...[5, 4, 3, 2, 1].map((n) => ({ id: `rating-${n}`, label: c.t(`rating.${stars[n - 1]}`), shortcut: String(n), disabled, action: () => c.run(`rating-${n}`) })),
  ]
}
function cullingItems(c: FileMenuContext, disabled = false): MenuItem[] {
  return [
    { id: 'culling-pick', label: c.t('culling.picks'), shortcut: 'P', disabled, action: () => c.run('culling-pick') },
    { id: 'culling-reject', label: c.t('culling.rejected'), shortcut: 'X', disabled, action: () => c.run('culling-reject') },
    { id: 'culling-unreviewed', label: c.t('culling.unreviewed'), shortcut: 'U', disabled, action: () => c.run('culling-unreviewed') },
  ]
}

/** One entry, left out while its action is pending; availability rules disable it. */
function entry(c: FileMenuContext, action: string, label: string, extra: Partial<MenuItem> = {}): MenuItem {
  const refused = (NEEDS_REACHABLE.has(action) && c.unavailable) || (NEEDS_ONLINE.has(action) && c.cloudOnly)
  return { id: action, label, ...extra, hidden: isPending(action) || !!extra.hidden, disabled: !!extra.disabled || refused, action: () => c.run(action) }
}

export function fileMenuItems(f: MenuFile, c: FileMenuContext): MenuItem[] {
  const image = isImage(f)
  const coverApplies = c.albumView && !c.inCollection && image && !!f.album_id
  return [
    entry(c, 'open', c.t('menu.file.view_in_new_window')),
    openWithItems(c, kindOfFile(f)),
    entry(c, 'edit', c.t('menu.file.edit_image'), { hidden: !image || isLayeredDocument(f.name ?? '') }),
    entry(c, 'print', c.t('menu.file.print'), { hidden: !image }),
    SEPARATOR,
    entry(c, 'favorite', c.t(f.is_favorite ? 'menu.meta.unfavorite' : 'menu.meta.favorite'), { icon: 'heart', shortcut: 'F' }),
    { id: 'ratings', label: c.t('rating.title'), icon: 'star', submenuOpenDelay: SUBMENU_OPEN_DELAY_MS, children: ratingItems(c) },
    { id: 'culling', label: c.t('culling.title'), submenuOpenDelay: SUBMENU_OPEN_DELAY_MS, children: cullingItems(c) },
    entry(c, 'tag', c.t('menu.meta.tag')),
    entry(c, 'add-to-collection', c.t('menu.meta.collection')),
    SEPARATOR,
    entry(c, 'rename', c.t('menu.file.rename')),
    entry(c, 'copy', c.t('menu.file.copy')),
    moveCopyItems(c),
    entry(c, 'reveal', c.t(isMac() ? 'menu.file.reveal_in_finder' : 'menu.file.reveal_in_file_explorer'), { icon: 'folder' }),
    SEPARATOR,
    entry(c, 'search-similar', c.t('menu.file.find_similar_images'), { hidden: !image }),
    entry(c, 'find-person', c.t('menu.file.find_person_images'), { hidden: !image || !c.facesEnabled }),
    SEPARATOR,
    entry(c, 'refresh-file-info', c.t('menu.file.refresh_file_info')),
    entry(c, 'save-xmp', c.t('menu.file.save_xmp')),
    {
      id: 'set-as', label: c.t('menu.file.set_as'), hidden: !coverApplies && !wallpaperApplies(f),
      children: [
        entry(c, 'set-album-cover', c.t('menu.file.set_album_cover'), { hidden: !coverApplies }),
        entry(c, 'set-desktop-wallpaper', c.t('menu.file.set_desktop_wallpaper'), { hidden: !wallpaperApplies(f) }),
      ],
    },
    entry(c, 'remove-from-collection', c.t('menu.file.remove_from_collection'), { hidden: !c.inCollection }),
    SEPARATOR,
    entry(c, 'trash', deleteLabel(c)),
  ]
}

export interface SelectionMenuContext extends FileMenuContext {
  count: number
  /** The first selected file's favourite flag decides between favourite and unfavourite all. */
  firstFavorite: boolean
  /** The selection's kind for its applications: "image", "video", or null for a mix. */
  selectionKind?: 'image' | 'video' | null
}

export function selectionMenuItems(c: SelectionMenuContext): MenuItem[] {
  const none = c.count === 0
  const e = (action: string, label: string, extra: Partial<MenuItem> = {}) => {
    const item = entry(c, action, label, extra)
    return none ? { ...item, disabled: true } : item
  }
  return [
    e('compare-selected-images', c.t('menu.file.compare_selected_images')),
    { ...openWithItems(c, c.selectionKind ?? 'image', none || c.selectionKind === null), hidden: false },
    e('create-montage', c.t('menu.file.create_montage'), { disabled: c.count < 2 }),
    SEPARATOR,
    c.firstFavorite ? e('unfavorite-all', c.t('info_panel.unfavorite_all'), { icon: 'heart' }) : e('favorite-all', c.t('info_panel.favorite_all'), { icon: 'heart' }),
    { id: 'ratings', label: c.t('rating.title'), icon: 'star', disabled: none, submenuOpenDelay: SUBMENU_OPEN_DELAY_MS, children: ratingItems(c, none) },
    { id: 'culling', label: c.t('culling.title'), disabled: none, submenuOpenDelay: SUBMENU_OPEN_DELAY_MS, children: cullingItems(c, none) },
    e('tag', c.t('menu.meta.tag')),
    e('add-to-collection', c.t('menu.meta.collection')),
    SEPARATOR,
    e('rename', c.t('menu.file.rename')),
    e('copy', c.t('menu.file.copy')),
    moveCopyItems(c, none),
    e('remove-selected-from-collection', c.t('menu.file.remove_from_collection'), { hidden: !c.inCollection }),
    SEPARATOR,
    e('batch-refresh-file-info', c.t('menu.file.refresh_file_info')),
    e('save-xmp', c.t('menu.file.save_xmp')),
    SEPARATOR,
    e('trash', deleteLabel(c)),
  ]
}

/** The selection panel's sections: its own buttons are left out, the file actions have their section. */
export function selectionPanelSections(items: MenuItem[]): { fileActions: MenuItem[]; more: MenuItem[] } {
  const onPanel = new Set(['favorite-all', 'unfavorite-all', 'ratings', 'culling', 'tag', 'add-to-collection'])
  const file = new Set(['rename', 'copy', 'move-copy', 'trash'])
  const fileActions = items.filter((i) => file.has(i.id ?? '')).flatMap((i) => (i.id === 'move-copy' ? (i.children ?? []) : [i]))
  return { fileActions, more: items.filter((i) => !onPanel.has(i.id ?? '') && !file.has(i.id ?? '')) }
}

/** The menu entries that are not hidden, walking submenus too (tests and the selection panel). */
export function shownActions(items: MenuItem[]): string[] {
  const out: string[] = []
  for (const i of items) {
    if (i.hidden || i.label === '-') continue
    if (i.children) out.push(...shownActions(i.children))
    else if (i.id) out.push(i.id)
  }
  return out
}
