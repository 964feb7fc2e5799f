// Listeners of back-end and window events that live as long as the calling component: each one
// is removed when the component unmounts, also when it registered only after that.
import { onBeforeUnmount } from 'vue'
import { listen, type UnlistenFn } from '../host'

export function useEventListeners() {
  const offs: UnlistenFn[] = []
  let unmounted = false
  onBeforeUnmount(() => {
    unmounted = true
    for (const off of offs.splice(0)) off()
  })
  return async function follow<T>(event: string, handler: (payload: T) => void): Promise<void> {
    try {
      const off = await listen<T>(event, (e) => handler(e.payload))
      if (unmounted) off()
      else offs.push(off)
    } catch (e) {
      console.error(`Failed to listen for ${event}:`, e)
    }
  }
}
