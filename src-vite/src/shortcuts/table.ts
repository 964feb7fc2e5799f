// Every keyboard shortcut of the interface. The table is fixed: views ask it whether an event
// triggers an action in the context they own, and for the label to show.
import type { Platform } from '../platform'

export type ShortcutContext =
  | 'global' | 'content' | 'media-viewer' | 'image-viewer' | 'album-list' | 'album-folder' | 'settings' | 'map'

export interface Binding {
  /** The event's key value ("Enter", "=", "F2"). */
  key?: string
  /** The physical key ("KeyB", "Digit1", "NumpadAdd"). */
  code?: string
  ctrl?: boolean
  meta?: boolean
  alt?: boolean
  shift?: boolean
  /** Meta on macOS, Ctrl elsewhere. */
  cmdOrCtrl?: boolean
  platforms?: Platform[]
  /** Shift may be held or not. */
  allowShift?: boolean
  label: string | Partial<Record<Platform | 'other', string>>
}

export interface ShortcutAction {
  id: string
  contexts: ShortcutContext[]
  bindings: Binding[]
}

const PC: Platform[] = ['windows', 'linux']
const MAC: Platform[] = ['mac']
const C_MV_IV: ShortcutContext[] = ['content', 'media-viewer', 'image-viewer']

const cmd = (code: string, ch: string, extra: Partial<Binding> = {}): Binding => ({
  code, cmdOrCtrl: true, label: { mac: `⌘${ch}`, other: `Ctrl+${ch}` }, ...extra,
})
const letter = (ch: string, extra: Partial<Binding> = {}): Binding => ({ code: `Key${ch}`, label: ch, ...extra })

function ratingBindings(digit: string): Binding[] {
  return [
    { key: digit, label: digit },
    // With Shift the key value depends on the layout ("!" on US keys), so the physical key decides.
    { code: `Digit${digit}`, shift: true, label: { mac: `⇧${digit}`, other: `Shift+${digit}` } },
  ]
}

export const SHORTCUT_ACTIONS: ShortcutAction[] = [
  { id: 'app.sidebar.toggle', contexts: ['global'], bindings: [cmd('KeyB', 'B', { allowShift: true })] },
  {
    id: 'app.scale.increase',
    contexts: ['global'],
    bindings: [
      { key: '=', cmdOrCtrl: true, allowShift: true, label: { mac: '⌘=', other: 'Ctrl+=' } },
      { key: '+', cmdOrCtrl: true, allowShift: true, label: { mac: '⌘+', other: 'Ctrl++' } },
      { code: 'NumpadAdd', ctrl: true, platforms: PC, label: 'Ctrl+Num+' },
    ],
  },
  {
    id: 'app.scale.decrease',
    contexts: ['global'],
    bindings: [
      { key: '-', cmdOrCtrl: true, label: { mac: '⌘-', other: 'Ctrl+-' } },
      { key: '_', ctrl: true, shift: true, platforms: PC, label: 'Ctrl+Shift+_' },
      { code: 'NumpadSubtract', ctrl: true, platforms: PC, label: 'Ctrl+Num-' },
    ],
  },
  {
    id: 'app.scale.reset',
    contexts: ['global'],
    bindings: [
      { key: '0', cmdOrCtrl: true, label: { mac: '⌘0', other: 'Ctrl+0' } },
      { code: 'Numpad0', ctrl: true, platforms: PC, label: 'Ctrl+Num0' },
    ],
  },
  { id: 'app.preferences', contexts: ['global'], bindings: [cmd('Comma', ',')] },
  { id: 'app.search', contexts: ['global'], bindings: [cmd('Slash', '/', { allowShift: true })] },
  {
    id: 'file.openNewWindow',
    contexts: ['content'],
    bindings: [{ key: 'Enter', cmdOrCtrl: true, allowShift: true, label: { mac: '⌘⏎', other: 'Ctrl+Enter' } }],
  },
  {
    id: 'file.openExternalApp',
    contexts: ['content'],
    bindings: [{ code: 'KeyE', cmdOrCtrl: true, shift: true, label: { mac: '⇧⌘E', other: 'Ctrl+Shift+E' } }],
  },
  { id: 'file.editImage', contexts: ['content'], bindings: [cmd('KeyE', 'E')] },
  {
    id: 'file.copyPath',
    contexts: ['content', 'image-viewer'],
    bindings: [
      { code: 'KeyC', ctrl: true, shift: true, platforms: PC, label: 'Ctrl+Shift+C' },
      { code: 'KeyC', meta: true, alt: true, platforms: MAC, label: '⌥⌘C' },
    ],
  },
  {
    id: 'file.copy',
    contexts: ['content'],
    bindings: [
      { code: 'KeyC', ctrl: true, platforms: PC, label: 'Ctrl+C' },
      { code: 'KeyC', meta: true, allowShift: true, platforms: MAC, label: '⌘C' },
    ],
  },
  { id: 'file.paste', contexts: ['content', 'album-list', 'album-folder'], bindings: [cmd('KeyV', 'V')] },
  { id: 'file.selectAll', contexts: ['content'], bindings: [cmd('KeyA', 'A')] },
  { id: 'file.selectNone', contexts: ['content'], bindings: [cmd('KeyD', 'D')] },
  { id: 'file.invertSelection', contexts: ['content'], bindings: [cmd('KeyI', 'I')] },
  {
    id: 'file.rename',
    contexts: ['content'],
    bindings: [
      { key: 'F2', allowShift: true, platforms: PC, label: 'F2' },
      { key: 'Enter', allowShift: true, platforms: MAC, label: '⏎' },
    ],
  },
  {
    id: 'file.moveTo',
    contexts: ['content'],
    bindings: [{ code: 'KeyM', cmdOrCtrl: true, shift: true, label: { mac: '⇧⌘M', other: 'Ctrl+Shift+M' } }],
  },
  {
    id: 'file.trash',
    contexts: ['content'],
    bindings: [
      { key: 'Delete', platforms: PC, label: 'Del' },
      { key: 'Backspace', meta: true, platforms: MAC, label: '⌘⌫' },
      { key: 'Delete', platforms: MAC, label: '⌦' },
    ],
  },
  {
    id: 'file.deletePermanently',
    contexts: ['content'],
    bindings: [
      { key: 'Delete', shift: true, platforms: PC, label: 'Shift+Del' },
      { key: 'Backspace', meta: true, alt: true, platforms: MAC, label: '⌘⌥⌫' },
    ],
  },
  { id: 'file.reveal', contexts: ['content'], bindings: [cmd('KeyR', 'R')] },
  { id: 'file.searchSimilar', contexts: ['content'], bindings: [letter('S', { allowShift: true })] },
  { id: 'meta.favorite', contexts: C_MV_IV, bindings: [letter('F', { allowShift: true })] },
  { id: 'meta.rating.clear', contexts: C_MV_IV, bindings: ratingBindings('0') },
  { id: 'meta.rating.one', contexts: C_MV_IV, bindings: ratingBindings('1') },
  { id: 'meta.rating.two', contexts: C_MV_IV, bindings: ratingBindings('2') },
  { id: 'meta.rating.three', contexts: C_MV_IV, bindings: ratingBindings('3') },
  { id: 'meta.rating.four', contexts: C_MV_IV, bindings: ratingBindings('4') },
  { id: 'meta.rating.five', contexts: C_MV_IV, bindings: ratingBindings('5') },
  { id: 'meta.culling.pick', contexts: C_MV_IV, bindings: [letter('P', { allowShift: true })] },
  { id: 'meta.culling.reject', contexts: C_MV_IV, bindings: [letter('X', { allowShift: true })] },
  { id: 'meta.culling.unreviewed', contexts: C_MV_IV, bindings: [letter('U', { allowShift: true })] },
  { id: 'meta.tag', contexts: C_MV_IV, bindings: [letter('T', { allowShift: true })] },
  { id: 'meta.collection', contexts: C_MV_IV, bindings: [letter('B')] },
  { id: 'meta.edit', contexts: C_MV_IV, bindings: [letter('M')] },
  { id: 'meta.rotate', contexts: C_MV_IV, bindings: [letter('R')] },
  {
    id: 'meta.rotateCounterclockwise',
    contexts: C_MV_IV,
    bindings: [letter('R', { shift: true, label: { mac: '⇧R', other: 'Shift+R' } })],
  },
  { id: 'meta.info', contexts: ['content', 'media-viewer'], bindings: [letter('I')] },
  {
    id: 'view.quickPreview',
    contexts: ['content'],
    bindings: [
      { key: 'Enter', platforms: PC, label: 'Enter' },
      { key: ' ', label: 'Space' },
    ],
  },
  { id: 'view.close', contexts: ['content', 'image-viewer', 'settings'], bindings: [{ key: 'Escape', label: 'Esc' }] },
  { id: 'view.togglePlayback', contexts: C_MV_IV, bindings: [{ key: ' ', label: 'Space' }] },
  {
    id: 'view.next',
    contexts: ['content', 'image-viewer', 'album-list', 'album-folder'],
    bindings: [{ key: 'ArrowRight', label: '→' }],
  },
  {
    id: 'view.previous',
    contexts: ['content', 'image-viewer', 'album-list', 'album-folder'],
    bindings: [{ key: 'ArrowLeft', label: '←' }],
  },
  {
    id: 'view.first',
    contexts: ['content', 'image-viewer'],
    bindings: [
      { key: 'Home', platforms: PC, label: 'Home' },
      { key: 'ArrowUp', meta: true, platforms: MAC, label: '⌘↑' },
    ],
  },
  {
    id: 'view.last',
    contexts: ['content', 'image-viewer'],
    bindings: [
      { key: 'End', platforms: PC, label: 'End' },
      { key: 'ArrowDown', meta: true, platforms: MAC, label: '⌘↓' },
    ],
  },
  { id: 'view.pageUp', contexts: ['content'], bindings: [{ key: 'PageUp', label: { mac: 'Fn↑', other: 'PgUp' } }] },
  { id: 'view.pageDown', contexts: ['content'], bindings: [{ key: 'PageDown', label: { mac: 'Fn↓', other: 'PgDn' } }] },
  { id: 'view.zoomIn', contexts: [...C_MV_IV, 'map'], bindings: [{ key: '=', label: '=' }] },
  { id: 'view.zoomOut', contexts: [...C_MV_IV, 'map'], bindings: [{ key: '-', label: '-' }] },
  { id: 'view.zoomInDirectional', contexts: ['image-viewer'], bindings: [{ key: 'ArrowUp', label: '↑' }] },
  { id: 'view.zoomOutDirectional', contexts: ['image-viewer'], bindings: [{ key: 'ArrowDown', label: '↓' }] },
  { id: 'view.zoomFit', contexts: C_MV_IV, bindings: [letter('Z')] },
  {
    id: 'view.cycleRawPreview',
    contexts: C_MV_IV,
    bindings: [{ code: 'KeyR', alt: true, label: { mac: '⌥R', other: 'Alt+R' } }],
  },
  {
    id: 'view.toggleFullscreen',
    contexts: C_MV_IV,
    bindings: [
      { key: 'F11', platforms: PC, label: 'F11' },
      { code: 'KeyF', ctrl: true, meta: true, platforms: MAC, label: '⌃⌘F' },
    ],
  },
  {
    id: 'view.toggleAfAreas',
    contexts: C_MV_IV,
    bindings: [{ code: 'KeyA', alt: true, label: { mac: '⌥A', other: 'Alt+A' } }],
  },
  {
    id: 'view.cycleBackground',
    contexts: C_MV_IV,
    bindings: [{ code: 'KeyB', shift: true, label: { mac: '⇧B', other: 'Shift+B' } }],
  },
  { id: 'view.togglePane', contexts: ['image-viewer'], bindings: [{ key: 'Tab', label: 'Tab' }] },
  ...[
    'view.backgroundTheme', 'view.backgroundBlack', 'view.backgroundDarkGray', 'view.backgroundMediumGray',
    'view.backgroundLightGray', 'view.backgroundWhite',
  ].map((id): ShortcutAction => ({ id, contexts: C_MV_IV, bindings: [] })),
]

/** The viewer background each background action sets (settings.viewBackground). */
export const BACKGROUND_ACTIONS: Record<string, number> = {
  'view.backgroundTheme': 0,
  'view.backgroundBlack': 1,
  'view.backgroundDarkGray': 2,
  'view.backgroundMediumGray': 3,
  'view.backgroundLightGray': 4,
  'view.backgroundWhite': 5,
}
