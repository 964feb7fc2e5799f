// Whether a key event triggers a shortcut action, and the labels to show for it.
import { currentPlatform, type Platform } from '../platform'
import { SHORTCUT_ACTIONS, type Binding, type ShortcutAction, type ShortcutContext } from './table'

export interface KeyLike {
  key: string
  code: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  shiftKey: boolean
}

const BY_ID = new Map(SHORTCUT_ACTIONS.map((a) => [a.id, a]))

export function shortcutAction(id: string): ShortcutAction {
  const a = BY_ID.get(id)
  if (!a) throw new Error(`Unknown shortcut action: ${id}`)
  return a
}

// Codes whose character a layout may move: they match by the character the key produced.
const CHARACTER_CODES: Record<string, string> = {
  Comma: ',', Period: '.', Slash: '/', Semicolon: ';', Quote: "'", Backquote: '`', Backslash: '\\',
  BracketLeft: '[', BracketRight: ']', Minus: '-', Equal: '=',
}
function codeCharacter(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code)
  if (letter) return letter[1].toLowerCase()
  return CHARACTER_CODES[code] ?? null
}
const isPrintableAscii = (k: string) => k.length === 1 && k >= ' ' && k <= '~'

const appliesTo = (b: Binding, p: Platform) => !b.platforms || b.platforms.includes(p)

export function bindingMatches(b: Binding, e: KeyLike, p: Platform): boolean {
  if (!appliesTo(b, p)) return false
  if (b.key !== undefined && e.key !== b.key) return false
  if (b.code !== undefined) {
    const ch = codeCharacter(b.code)
    if (ch !== null && isPrintableAscii(e.key)) {
      if (e.key.toLowerCase() !== ch) return false
    } else if (e.code !== b.code) return false
  }
  const mac = p === 'mac'
  if (e.ctrlKey !== (!!b.ctrl || (!!b.cmdOrCtrl && !mac))) return false
  if (e.metaKey !== (!!b.meta || (!!b.cmdOrCtrl && mac))) return false
  if (e.altKey !== !!b.alt) return false
  if (!(b.allowShift && !b.shift) && e.shiftKey !== !!b.shift) return false
  return true
}

export function matchesShortcut(id: string, e: KeyLike, p: Platform = currentPlatform()): boolean {
  return shortcutAction(id).bindings.some((b) => bindingMatches(b, e, p))
}

/** The first action of these contexts that the event triggers, if any. */
export function findShortcut(e: KeyLike, context: ShortcutContext, p: Platform = currentPlatform()): string | null {
  for (const a of SHORTCUT_ACTIONS) if (a.contexts.includes(context) && a.bindings.some((b) => bindingMatches(b, e, p))) return a.id
  return null
}

function bindingLabel(b: Binding, p: Platform): string {
  if (typeof b.label === 'string') return b.label
  return b.label[p] ?? b.label.other ?? ''
}

export function shortcutLabels(id: string, p: Platform = currentPlatform()): string[] {
  return shortcutAction(id).bindings.filter((b) => appliesTo(b, p)).map((b) => bindingLabel(b, p))
}

export const shortcutLabel = (id: string, p: Platform = currentPlatform()) => shortcutLabels(id, p)[0] ?? ''

/** Key caps of a label for the shortcuts tab: "Ctrl++" → Ctrl, +; arrows and Del spelled out. */
export function keyCaps(label: string, p: Platform): string[] {
  if (p === 'mac') return [label]
  const words: Record<string, string> = { '←': 'Left', '→': 'Right', '↑': 'Up', '↓': 'Down', Del: 'Delete' }
  let rest = label
  let trailingPlus = false
  if (rest.endsWith('++')) {
    rest = rest.slice(0, -2)
    trailingPlus = true
  }
  const caps = rest.split('+').filter((c) => c !== '').map((c) => words[c] ?? c)
  if (trailingPlus) caps.push('+')
  return caps
}
