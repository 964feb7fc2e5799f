// The settings window's tabs: the order they are shown in, the repair of a stored index, the Tab
// key's walk through them and the Escape key's order of what it closes.

/** Tab indexes in the order shown; 1 (the old browse tab) is no longer one of them. */
export const SETTINGS_TABS = [0, 2, 3, 4, 9, 5, 6, 7, 8] as const
export type SettingsTab = (typeof SETTINGS_TABS)[number]

/** The catalogue key of each tab's title. */
export const TAB_TITLES: Record<SettingsTab, string> = {
  0: 'settings.general.title',
  2: 'settings.grid.title',
  3: 'settings.image_view.title',
  4: 'settings.raw.title',
  9: 'settings.metadata.title',
  5: 'settings.image_search.title',
  6: 'settings.advanced.title',
  7: 'settings.shortcuts.title',
  8: 'settings.about.title',
}

/** A stored index that is not a shown tab (1, a text, out of range) opens the first tab. */
export function repairTabIndex(v: unknown): SettingsTab {
  return (SETTINGS_TABS as readonly unknown[]).includes(v) ? (v as SettingsTab) : 0
}

/** The tab after `current` in the shown order, wrapping from the last to the first. */
export function nextTab(current: unknown): SettingsTab {
  const i = SETTINGS_TABS.indexOf(repairTabIndex(current))
  return SETTINGS_TABS[(i + 1) % SETTINGS_TABS.length]
}

/** What the window has open, as far as the keys are concerned. */
export interface SettingsKeyState {
  /** The status bar fields dialog: the window ignores keys while it is open. */
  statusBarDialog: boolean
  cleanupOpen: boolean
  cleanupRunning: boolean
  cacheMoveOpen: boolean
  cacheMoveRunning: boolean
  /** Any other confirmation or dialog of the window. */
  otherDialog: boolean
}

export type SettingsKeyAction =
  | 'none'
  | 'block'
  | 'next-tab'
  | 'close-cleanup'
  | 'cancel-cache-move'
  | 'close-dialog'
  | 'close-window'

/**
 * What Tab or Escape does: the clean-up panel first (Escape closes it unless it runs, Tab waits
 * while it runs), then the cache-move dialog (Escape cancels a running move, or closes the dialog),
 * then any other dialog, and otherwise the window.
 */
export function settingsKeyAction(key: string, s: SettingsKeyState): SettingsKeyAction {
  if (s.statusBarDialog) return 'none'
  if (key !== 'Tab' && key !== 'Escape') return 'none'
  if (s.cleanupOpen) {
    if (key === 'Escape') return s.cleanupRunning ? 'block' : 'close-cleanup'
    return s.cleanupRunning ? 'block' : 'next-tab'
  }
  if (key === 'Tab') return s.cacheMoveOpen || s.otherDialog ? 'none' : 'next-tab'
  if (s.cacheMoveOpen) return 'cancel-cache-move'
  if (s.cacheMoveRunning) return 'block'
  if (s.otherDialog) return 'close-dialog'
  return 'close-window'
}

