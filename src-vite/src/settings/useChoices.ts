// The backup and restore dialogs' shared parts: the libraries ticked in a list, and the one
// action that runs at a time, its failure shown as an error toast and its success as a lasting one.
import { ref } from 'vue'
import { useToastStore } from '../stores/toast'
import { errorText } from './maintenance'

export function useChoices() {
  const toast = useToastStore()
  const chosen = ref<Set<string>>(new Set())
  const working = ref(false)
  function toggle(key: string, on: boolean) {
    const next = new Set(chosen.value)
    if (on) next.add(key)
    else next.delete(key)
    chosen.value = next
  }
  const chooseAll = (keys: string[]) => (chosen.value = new Set(keys))
  /** Runs `work` unless another run is busy; its answer text is shown as a success. */
  async function run(work: () => Promise<string | null>) {
    if (working.value) return
    working.value = true
    try {
      const done = await work()
      if (done) toast.show(done, 'success', { placement: 'center', duration: 4000 })
    } catch (e) {
      toast.show(errorText(e), 'error', { placement: 'center' })
    } finally {
      working.value = false
    }
  }
  return { chosen, working, toggle, chooseAll, run }
}
