// The content view's keyboard: moving the focus, extending and changing the selection, and the
// one-key marks (ratings, culling flags, favourite) on the focused file or the selection.
import { onBeforeUnmount, onMounted } from 'vue'
import { matchesShortcut, type KeyLike } from '../shortcuts/match'
import { currentPlatform, isMac } from '../platform'
import type { Selection } from './selection'
import type { MarkKind } from './marks'
import { SLIDE_SHOW_KEYS, viewerKeyAction, type ViewerKey } from '../viewer/viewerKeys'

/** The quick view over the grid, as the content keys see it. */
export interface QuickViewKeys {
  isOpen: () => boolean
  /** The open viewer shows a video: its player takes Space first. */
  showsVideo: () => boolean
  open: () => void
  close: () => void
  fullScreen: () => boolean
  exitFullScreen: () => void
  /** One file on through the viewer (the ends are told, not passed). */
  step: (delta: 1 | -1) => void
  act: (action: ViewerKey | 'togglePlayback') => void
  /** The filmstrip shows a viewer of its own: Enter and Space do not open the quick view there. */
  filmstrip: () => boolean
  /** A slide show runs in the viewer: only closing and the background keys act. */
  slideShow?: () => boolean
}

export interface ContentKeyDeps {
  /** The content has the keyboard: its pane is active and no modal handler owns the keys. */
  active: () => boolean
  /** A RAW-pair reconcile runs: the list is about to change. */
  busy: () => boolean
  focused: () => number
  count: () => number
  setFocus: (i: number) => void
  nextIndex: (i: number, direction: 'up' | 'down', page?: boolean) => number
  selection: Selection
  mark: (kind: MarkKind, value: number | boolean | 'toggle', moveOn: boolean) => void
  /** A file action by name (rotate, reveal, …), run on the focused file or the selection. */
  action: (name: string) => void
  exitMode: () => boolean
  viewer?: QuickViewKeys
  /** "=" and "-" over the grid: its tile size by `delta` pixels; false when the grid does not take them. */
  zoomGrid?: (delta: number) => boolean
}

const RATING_KEYS: [string, number][] = [
  ['meta.rating.clear', 0], ['meta.rating.one', 1], ['meta.rating.two', 2], ['meta.rating.three', 3], ['meta.rating.four', 4], ['meta.rating.five', 5],
]
const CULLING_KEYS: [string, number][] = [['meta.culling.pick', 1], ['meta.culling.reject', 2], ['meta.culling.unreviewed', 0]]

function inTextInput(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable)
}

/** Keys that start a file action of the focused file or the selection. */
const FILE_ACTION_KEYS: [string, string][] = [
  ['file.openNewWindow', 'open'],
  ['file.deletePermanently', 'delete-permanently'],
  ['file.trash', 'trash'],
  ['file.rename', 'rename'],
  ['file.moveTo', 'move-within-library'],
  ['file.copyPath', 'copy-path'],
  ['file.copy', 'copy'],
  ['file.openExternalApp', 'open-external-app'],
  ['file.editImage', 'edit'],
  ['meta.tag', 'tag'],
  ['meta.collection', 'add-to-collection'],
  ['meta.edit', 'comment'],
]

export function useContentKeys(d: ContentKeyDeps) {
  const platform = currentPlatform()
  let arrowAnchor = -1
  const is = (id: string, e: KeyboardEvent) => matchesShortcut(id, e, platform)

  async function moveTo(target: number, e: KeyboardEvent) {
    const from = d.focused()
    if (target < 0 || target >= d.count() || target === from) return
    if (e.shiftKey && !d.selection.state.mode) d.selection.enter()
    if (e.shiftKey) {
      if (arrowAnchor < 0) arrowAnchor = from
      if (!(await d.selection.setRange(arrowAnchor, target, true))) return
      d.selection.state.anchor = target
    }
    d.setFocus(target)
  }

  function onKeyDown(e: KeyboardEvent) {
    if (e.defaultPrevented || !d.active() || d.busy() || inTextInput(e)) return
    if (e.key === 'Shift' && arrowAnchor < 0) arrowAnchor = d.focused()
    const sel = d.selection
    const v = d.viewer
    const open = !!v?.isOpen()
    // The filmstrip's preview is a viewer too: its keys act on it, and its video takes Space
    // unless Space selects (selection mode).
    const strip = !!v?.filmstrip()
    const preview = open || strip
    if (preview && v!.showsVideo() && is('view.togglePlayback', e) && !(strip && sel.state.mode)) {
      e.preventDefault()
      if (!e.repeat) v!.act('togglePlayback')
      return
    }
    // Paste needs no focused file: an empty folder takes files too.
    if (is('file.paste', e)) return void (e.preventDefault(), !e.repeat && d.action('file.paste'))
    if (sel.state.mode && is('file.selectNone', e)) return void (e.preventDefault(), sel.selectNone())
    if (sel.state.mode && is('file.invertSelection', e)) return void (e.preventDefault(), sel.invert())
    if (open && e.key === ' ' && is('view.quickPreview', e) && !isMac(platform)) {
      e.preventDefault()
      if (!e.repeat) v!.close()
      return
    }
    if (is('view.close', e)) {
      if (open) {
        e.preventDefault()
        return v!.close()
      }
      if (v?.fullScreen()) {
        e.preventDefault()
        return v.exitFullScreen()
      }
      if (d.exitMode()) e.preventDefault()
      return
    }
    if (is('file.selectAll', e)) return void (e.preventDefault(), sel.selectAll())
    if (is('meta.info', e)) {
      e.preventDefault()
      if (e.repeat) return
      // The panel shows beside the viewer, not under its full screen.
      if (v?.fullScreen()) v.exitFullScreen()
      return d.action('info')
    }
    const focused = d.focused()
    if (focused < 0) return
    if (open && v!.slideShow?.()) {
      const action = viewerKeyAction(e, platform, (e.target as HTMLElement | null)?.tagName === 'SELECT')
      e.preventDefault()
      if (action && SLIDE_SHOW_KEYS.has(action)) v!.act(action)
      return
    }
    for (const [id, value] of RATING_KEYS) {
      if (is(id, e)) return void (e.preventDefault(), !e.repeat && d.mark('rating', value, e.shiftKey))
    }
    for (const [id, value] of CULLING_KEYS) {
      if (is(id, e)) return void (e.preventDefault(), !e.repeat && d.mark('culling', value, e.shiftKey))
    }
    if (is('meta.favorite', e)) return void (e.preventDefault(), !e.repeat && d.mark('favorite', 'toggle', e.shiftKey))
    if (is('meta.rotateCounterclockwise', e)) return void (e.preventDefault(), !e.repeat && d.action('rotate-back'))
    if (is('meta.rotate', e)) return void (e.preventDefault(), !e.repeat && d.action(e.shiftKey ? 'rotate-back' : 'rotate'))
    // Both act on the focused file; with an empty selection they do nothing.
    for (const [id, action] of [['file.reveal', 'reveal'], ['file.searchSimilar', 'search-similar']]) {
      if (!is(id, e)) continue
      e.preventDefault()
      if (!e.repeat && (!sel.state.mode || sel.state.ids.size > 0)) d.action(action)
      return
    }
    // The file actions by key; a repeat never starts one (a held Del would delete again).
    for (const [id, action] of FILE_ACTION_KEYS) {
      if (!is(id, e)) continue
      e.preventDefault()
      if (!e.repeat && (!sel.state.mode || sel.state.ids.size > 0)) d.action(action)
      return
    }
    if (preview) {
      const action = viewerKeyAction(e, platform, (e.target as HTMLElement | null)?.tagName === 'SELECT')
      if (action) return void (e.preventDefault(), v!.act(action))
      // In the filmstrip Down and Up step as Right and Left do.
      const forward = e.key === 'ArrowRight' || (strip && e.key === 'ArrowDown')
      const back = e.key === 'ArrowLeft' || (strip && e.key === 'ArrowUp')
      if (forward || back) {
        e.preventDefault()
        return v!.step(forward ? 1 : -1)
      }
    } else if ((is('view.zoomIn', e) || is('view.zoomOut', e)) && d.zoomGrid?.(is('view.zoomIn', e) ? 10 : -10)) {
      return void e.preventDefault()
    }
    if (!isMac(platform) && is('view.first', e)) return void (e.preventDefault(), d.setFocus(0))
    if (!isMac(platform) && is('view.last', e)) return void (e.preventDefault(), d.setFocus(d.count() - 1))
    switch (e.key) {
      case 'ArrowRight':
        e.preventDefault()
        return void moveTo(focused + 1, e)
      case 'ArrowLeft':
        e.preventDefault()
        return void moveTo(focused - 1, e)
      case 'ArrowDown':
      case 'ArrowUp':
        e.preventDefault()
        return void moveTo(d.nextIndex(focused, e.key === 'ArrowDown' ? 'down' : 'up'), e)
      case 'PageDown':
      case 'PageUp':
        // The page move comes through "global-keydown" (pageKey); here only the page's own scroll stops.
        if (!open) e.preventDefault()
        return
      case 'Home':
      case 'End':
        e.preventDefault()
        return void d.setFocus(e.key === 'Home' ? 0 : d.count() - 1)
      case ' ':
        e.preventDefault()
        if (e.repeat) return
        if (sel.state.mode && !open) return void sel.click(focused, {}, focused)
        if (!v || isMac(platform)) return
        if (open) v.close()
        else if (!v.filmstrip()) v.open()
        return
      case 'Enter':
        e.preventDefault()
        if (!e.repeat && v && !open && !v.filmstrip() && is('view.quickPreview', e)) v.open()
    }
  }
  /** "view.pageUp" and "view.pageDown" as the main window forwards them: a page in the grid. */
  function pageKey(e: KeyLike & { repeat?: boolean }): boolean {
    if (!d.active() || d.busy() || d.viewer?.isOpen() || d.viewer?.slideShow?.()) return false
    const down = is('view.pageDown', e as KeyboardEvent)
    if (!down && !is('view.pageUp', e as KeyboardEvent)) return false
    const focused = d.focused()
    if (focused < 0) return false
    d.setFocus(d.nextIndex(focused, down ? 'down' : 'up', true))
    return true
  }
  function onKeyUp(e: KeyboardEvent) {
    if (e.key === 'Shift') arrowAnchor = -1
  }

  onMounted(() => {
    window.addEventListener('keydown', onKeyDown)
    window.addEventListener('keyup', onKeyUp)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKeyDown)
    window.removeEventListener('keyup', onKeyUp)
  })
  return { onKeyDown, pageKey }
}
