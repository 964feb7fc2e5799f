// The keys of the viewer window, in the order they are tried. A dialog that owns the keyboard
// takes every key first (the caller checks that); a text field keeps its own meaning of the keys
// that edit or select text; a running slide show lets only closing and the background keys through.
import { matchesShortcut, type KeyLike } from '../shortcuts/match'
import { BACKGROUND_ACTIONS } from '../shortcuts/table'
import { isMac, type Platform } from '../platform'

export type ViewerWindowAction =
  | { kind: 'fullscreen' | 'copyPath' | 'copy' | 'cycleBackground' | 'toggleAfAreas' | 'tag' | 'editMetadata' | 'collections'
      | 'cycleRawPreview' | 'togglePane' | 'previous' | 'next' | 'first' | 'last' | 'zoomIn' | 'zoomOut' | 'zoomFit' | 'close' }
  | { kind: 'cyclePane'; backward: boolean }
  | { kind: 'background'; value: number }
  | { kind: 'rating' | 'culling'; value: number; moveOn: boolean }
  | { kind: 'favorite'; moveOn: boolean }
  | { kind: 'rotate'; delta: 90 | -90 }
  /** Swallowed: the key belongs to the viewer but does nothing now (a slide show runs). */
  | { kind: 'none' }

export interface ViewerKeyContext {
  split: number
  slideShow: boolean
  /** The key came from a text field. */
  inText: boolean
}

const RATING: [string, number][] = [
  ['meta.rating.clear', 0], ['meta.rating.one', 1], ['meta.rating.two', 2], ['meta.rating.three', 3], ['meta.rating.four', 4], ['meta.rating.five', 5],
]
const CULLING: [string, number][] = [['meta.culling.pick', 1], ['meta.culling.reject', 2], ['meta.culling.unreviewed', 0]]

type Event = KeyLike & { repeat?: boolean }

export function viewerWindowKey(e: Event, c: ViewerKeyContext, p: Platform): ViewerWindowAction | null {
  const is = (id: string) => matchesShortcut(id, e, p)
  if (!c.inText && is('view.toggleFullscreen')) return { kind: 'fullscreen' }
  if (!c.inText && is('file.copyPath')) return { kind: 'copyPath' }
  if (e.key === 'Tab' && !e.ctrlKey && !e.metaKey && !e.altKey && c.split > 1) return { kind: 'cyclePane', backward: !!e.shiftKey }
  const background = (): ViewerWindowAction | null => {
    if (is('view.cycleBackground')) return { kind: 'cycleBackground' }
    for (const [id, value] of Object.entries(BACKGROUND_ACTIONS)) if (is(id)) return { kind: 'background', value }
    return null
  }
  if (c.slideShow) {
    if (is('view.close')) return { kind: 'close' }
    return background() ?? { kind: 'none' }
  }
  if (!c.inText && is('file.copy')) return { kind: 'copy' }
  for (const [id, value] of RATING) if (is(id)) return { kind: 'rating', value, moveOn: !!e.shiftKey }
  for (const [id, value] of CULLING) if (is(id)) return { kind: 'culling', value, moveOn: !!e.shiftKey }
  const bg = background()
  if (bg) return bg
  if (!c.inText && is('view.toggleAfAreas')) return { kind: 'toggleAfAreas' }
  if (is('meta.favorite')) return { kind: 'favorite', moveOn: !!e.shiftKey }
  if (is('meta.tag')) return { kind: 'tag' }
  if (is('meta.edit')) return { kind: 'editMetadata' }
  if (is('meta.collection')) return { kind: 'collections' }
  if (!c.inText && is('view.cycleRawPreview')) return { kind: 'cycleRawPreview' }
  if (is('meta.rotateCounterclockwise')) return { kind: 'rotate', delta: -90 }
  if (is('meta.rotate')) return { kind: 'rotate', delta: e.shiftKey ? -90 : 90 }
  if (is('view.togglePane')) return { kind: 'togglePane' }
  if (is('view.previous')) return { kind: 'previous' }
  if (is('view.next')) return { kind: 'next' }
  // On macOS ⌘↑ and ⌘↓ are first and last, ahead of the plain arrows' zoom.
  if (is('view.first') || (isMac(p) && e.metaKey && e.key === 'ArrowUp')) return { kind: 'first' }
  if (is('view.last') || (isMac(p) && e.metaKey && e.key === 'ArrowDown')) return { kind: 'last' }
  if (is('view.zoomIn') || is('view.zoomInDirectional')) return { kind: 'zoomIn' }
  if (is('view.zoomOut') || is('view.zoomOutDirectional')) return { kind: 'zoomOut' }
  if (is('view.zoomFit')) return { kind: 'zoomFit' }
  if (is('view.close')) return { kind: 'close' }
  return null
}

/** Keys that act once per press: a held key does not toggle or copy again. */
export const ONCE_KINDS = new Set(['fullscreen', 'copyPath', 'copy', 'toggleAfAreas', 'cycleRawPreview', 'tag', 'editMetadata', 'collections', 'togglePane', 'close', 'rating', 'culling', 'favorite', 'rotate', 'cyclePane'])
