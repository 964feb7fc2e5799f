// The main window's sidebar: its views in rail order, which buttons show and which work, and the
// sizes that dragging the splitter or the collections tray's edge gives.

export enum SidebarView {
  LIBRARY = 0,
  ALBUM = 1,
  SMART_ALBUM = 2,
  SEARCH = 3,
  TAG = 4,
  CALENDAR = 5,
  PERSON = 6,
  LOCATION = 7,
  CAMERA = 8,
}

/** Rail buttons in value order: the tooltip catalogue key of each view. */
export const SIDEBAR_VIEWS: { value: SidebarView; label: string; icon: string }[] = [
  { value: SidebarView.LIBRARY, label: 'sidebar.library', icon: 'library' },
  { value: SidebarView.ALBUM, label: 'sidebar.album', icon: 'album' },
  { value: SidebarView.SMART_ALBUM, label: 'album.smart_album_list', icon: 'smart' },
  { value: SidebarView.SEARCH, label: 'sidebar.search', icon: 'search' },
  { value: SidebarView.TAG, label: 'sidebar.tag', icon: 'tag' },
  { value: SidebarView.CALENDAR, label: 'sidebar.calendar', icon: 'calendar' },
  { value: SidebarView.PERSON, label: 'sidebar.people', icon: 'person' },
  { value: SidebarView.LOCATION, label: 'sidebar.location', icon: 'location' },
  { value: SidebarView.CAMERA, label: 'sidebar.camera', icon: 'camera' },
]

/** The rail's buttons: the people view only while face recognition is on. */
export function visibleSidebarViews(faceEnabled: boolean) {
  return SIDEBAR_VIEWS.filter((v) => v.value !== SidebarView.PERSON || faceEnabled)
}

/** While the library has no album only the album view can be used. */
export function sidebarButtonEnabled(view: SidebarView, libraryEmpty: boolean): boolean {
  return !libraryEmpty || view === SidebarView.ALBUM
}

export interface RailState {
  corrupted: boolean
  libraryEmpty: boolean
  current: number
  panelShown: boolean
}

/** What a click on a rail button does: nothing, toggle the panel, or open the panel on a view. */
export function railClick(view: SidebarView, s: RailState): 'ignore' | 'toggle' | 'open' {
  if (s.corrupted) return 'ignore'
  if (!sidebarButtonEnabled(view, s.libraryEmpty)) return 'ignore'
  return view === s.current ? 'toggle' : 'open'
}

export const SIDEBAR_MIN_WIDTH = 160

/** The panel width for a splitter drag to `pointerX` (window pixels), in unscaled pixels. */
export function splitterWidth(pointerX: number, windowWidth: number, scale: number): number {
  const px = Math.max(SIDEBAR_MIN_WIDTH, Math.min(pointerX, windowWidth / 2))
  return Math.round(px / (scale || 1)) - 5
}

export const TRAY_MIN_HEIGHT = 120

/** The expanded tray's height for a drag of its top edge to `pointerY`. */
export function trayHeight(pointerY: number, panelBottom: number, panelHeight: number): number {
  const most = Math.max(TRAY_MIN_HEIGHT, panelHeight - 52 - 160)
  return Math.max(TRAY_MIN_HEIGHT, Math.min(panelBottom - pointerY - 2, most))
}

/** Milliseconds the panel's width animation takes; contents unmount and the grid re-centres then. */
export const PANEL_ANIMATION_MS = 200
