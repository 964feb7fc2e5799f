// The keys the viewer inside the main window answers, by the shortcut table.
import { matchesShortcut, type KeyLike } from '../shortcuts/match'
import type { Platform } from '../platform'

export type ViewerKey =
  | 'zoomIn' | 'zoomOut' | 'zoomFit' | 'cycleRawPreview' | 'toggleFullscreen' | 'toggleAfAreas' | 'cycleBackground'
  | 'background0' | 'background1' | 'background2' | 'background3'

const TABLE: [string, ViewerKey][] = [
  ['view.zoomIn', 'zoomIn'],
  ['view.zoomOut', 'zoomOut'],
  ['view.zoomFit', 'zoomFit'],
  ['view.cycleRawPreview', 'cycleRawPreview'],
  ['view.toggleFullscreen', 'toggleFullscreen'],
  ['view.toggleAfAreas', 'toggleAfAreas'],
  ['view.cycleBackground', 'cycleBackground'],
  // The background actions of the first four backgrounds (theme, black, dark and medium grey);
  // the table binds them to no key of their own by default.
  ['view.backgroundTheme', 'background0'],
  ['view.backgroundBlack', 'background1'],
  ['view.backgroundDarkGray', 'background2'],
  ['view.backgroundMediumGray', 'background3'],
]

/** The keys that still act while a slide show runs (besides closing the viewer). */
export const SLIDE_SHOW_KEYS = new Set<ViewerKey>(['cycleBackground', 'background0', 'background1', 'background2', 'background3'])

/** Keys that act once per press, not again while held. */
const ONCE = new Set<ViewerKey>(['toggleFullscreen', 'toggleAfAreas', 'cycleRawPreview'])

/** The viewer action of a key press, or null; `fromSelect` when a select box had the focus. */
export function viewerKeyAction(e: KeyLike & { repeat?: boolean }, platform: Platform, fromSelect = false): ViewerKey | null {
  for (const [id, action] of TABLE) {
    if (!matchesShortcut(id, e, platform)) continue
    if (ONCE.has(action) && (e.repeat || fromSelect)) return null
    return action
  }
  return null
}
