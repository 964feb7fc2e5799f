// Keys of a dialog that deletes for good, replaces a file or moves files out of the library: the
// focus starts on Cancel, Enter and Space act only on the button that has the focus and never on
// a repeat (a Del or Enter held down before the dialog opened keeps repeating into it), and
// Escape cancels. Nothing is confirmed by a key unless the confirm button was focused on purpose.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export type SafeKeyOutcome = 'confirm' | 'cancel' | 'swallow' | 'pass'

export function safeKeyOutcome(e: { key: string; repeat?: boolean }, focused: 'confirm' | 'cancel' | 'other'): SafeKeyOutcome {
  if (e.key === 'Escape') return e.repeat ? 'swallow' : 'cancel'
  if (e.key !== 'Enter' && e.key !== ' ') return 'pass'
  if (e.repeat) return 'swallow'
  if (focused === 'confirm') return 'confirm'
  if (focused === 'cancel') return 'cancel'
  // Enter in a choice of the dialog (a scope, a check box) does not confirm it.
  return e.key === 'Enter' ? 'swallow' : 'pass'
}

export interface SafeKeyOptions {
  confirmButton: Ref<HTMLElement | null>
  cancelButton: Ref<HTMLElement | null>
  /** The dialog is on top of the input stack. */
  active: () => boolean
  confirm: () => void
  cancel: () => void
}

/** Installs the rules above for a mounted dialog. */
export function useSafeKeys(o: SafeKeyOptions) {
  const focusedButton = (): 'confirm' | 'cancel' | 'other' => {
    const a = document.activeElement
    if (a && a === o.confirmButton.value) return 'confirm'
    if (a && a === o.cancelButton.value) return 'cancel'
    return 'other'
  }
  function onKeyDown(e: KeyboardEvent) {
    if (!o.active()) return
    const outcome = safeKeyOutcome(e, focusedButton())
    if (outcome === 'pass') return
    e.preventDefault()
    e.stopImmediatePropagation()
    if (outcome === 'confirm') o.confirm()
    else if (outcome === 'cancel') o.cancel()
  }
  // A button's own activation by Space comes on key up: the dialog has decided on key down.
  function onKeyUp(e: KeyboardEvent) {
    if (!o.active() || (e.key !== ' ' && e.key !== 'Enter')) return
    const f = focusedButton()
    if (f === 'other') return
    e.preventDefault()
    e.stopImmediatePropagation()
  }
  onMounted(() => {
    window.addEventListener('keydown', onKeyDown, true)
    window.addEventListener('keyup', onKeyUp, true)
    o.cancelButton.value?.focus()
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKeyDown, true)
    window.removeEventListener('keyup', onKeyUp, true)
  })
  return { onKeyDown }
}
