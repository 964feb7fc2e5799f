// The main window's key handler, ahead of every view: interface scale, preferences, and every other
// key forwarded to the main window's views as "global-keydown" unless an input context owns the
// keyboard.
import { emitTo } from './host'
import { matchesShortcut, type KeyLike } from './shortcuts/match'
import { SCALE_STEPS } from './settings/defaults'
import { isMac, type Platform } from './platform'

/** Input contexts that keep the keyboard to themselves. */
const KEYBOARD_OWNERS = new Set(['MessageBox', 'InfoPanel-rename', 'AlbumFolder-new', 'AlbumFolder-rename'])
const DESTINATION_PICKER = 'DestFolderPicker'

export function nextScale(current: number, direction: 'increase' | 'decrease' | 'reset'): number {
  if (direction === 'reset') return 1
  let i = SCALE_STEPS.findIndex((s) => Math.abs(s - current) < 1e-6)
  if (i < 0) i = SCALE_STEPS.indexOf(1)
  i = direction === 'increase' ? Math.min(i + 1, SCALE_STEPS.length - 1) : Math.max(i - 1, 0)
  return SCALE_STEPS[i]
}

export function keyboardOwned(inputStack: string[], e: KeyboardEvent): boolean {
  const top = inputStack[inputStack.length - 1]
  if (!top) return false
  if (KEYBOARD_OWNERS.has(top)) return true
  return top === DESTINATION_PICKER && e.key === 'Enter' && (e.target as HTMLElement | null)?.tagName === 'BUTTON'
}

export interface KeyHandlerDeps {
  platform: Platform
  scale: () => number
  setScale: (v: number) => void
  inputStack: () => string[]
}

export function createMainKeyHandler(d: KeyHandlerDeps) {
  return (e: KeyboardEvent) => {
    const k = e as unknown as KeyLike
    for (const dir of ['increase', 'decrease', 'reset'] as const) {
      if (matchesShortcut(`app.scale.${dir}`, k, d.platform)) {
        e.preventDefault()
        e.stopPropagation()
        const v = nextScale(d.scale(), dir)
        if (v !== d.scale()) d.setScale(v)
        return
      }
    }
    if (!isMac(d.platform) && matchesShortcut('app.preferences', k, d.platform)) {
      e.preventDefault()
      e.stopPropagation()
      void emitTo('main', 'app-open-preferences').catch((err) => console.error('Failed to open preferences:', err))
      return
    }
    if (keyboardOwned(d.inputStack(), e)) return
    const { key, code, repeat, altKey, ctrlKey, metaKey, shiftKey } = e
    void emitTo('main', 'global-keydown', { key, code, repeat, altKey, ctrlKey, metaKey, shiftKey }).catch(() => undefined)
  }
}
