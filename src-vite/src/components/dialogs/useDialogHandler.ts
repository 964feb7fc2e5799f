// A dialog's place on the input stack while it is open, and its keys while it is on top: the
// main window's keys pause meanwhile.
import { onBeforeUnmount, onMounted } from 'vue'
import { useUiStore } from '../../stores/ui'

export function useDialogHandler(name: string, onKey?: (e: KeyboardEvent) => void) {
  const ui = useUiStore()
  const active = () => ui.isInputActive(name)
  const key = (e: KeyboardEvent) => {
    if (active()) onKey?.(e)
  }
  onMounted(() => {
    ui.pushInputHandler(name)
    if (onKey) window.addEventListener('keydown', key)
  })
  onBeforeUnmount(() => {
    if (onKey) window.removeEventListener('keydown', key)
    ui.removeInputHandler(name)
  })
  return { active }
}
