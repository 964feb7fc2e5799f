// Sidebar counts follow "library-total-refreshed": a burst of notices becomes one refresh, `delay`
// ms after the last one, for as long as the calling component lives.
import { onBeforeUnmount } from 'vue'
import { listen, type UnlistenFn } from '../host'
import { coalesce } from '../util/coalesce'

export function useLibraryChangeRefresh(refresh: () => unknown, delay = 50) {
  const trigger = coalesce(refresh, delay, (e) => console.error('Sidebar refresh failed:', e))
  let off: UnlistenFn | null = null
  let gone = false
  listen('library-total-refreshed', () => trigger()).then(
    (u) => (gone ? u() : (off = u)),
    (e) => console.error('Failed to listen for library-total-refreshed:', e),
  )
  onBeforeUnmount(() => {
    gone = true
    trigger.cancel()
    off?.()
  })
  return trigger
}
