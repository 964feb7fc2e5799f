// Many triggers in a burst become one run, `delayMs` after the last trigger.
export function coalesce(fn: () => unknown, delayMs: number, onError: (e: unknown) => void) {
  let timer: ReturnType<typeof setTimeout> | null = null
  const trigger = () => {
    if (timer) clearTimeout(timer)
    timer = setTimeout(async () => {
      timer = null
      try {
        await fn()
      } catch (e) {
        onError(e)
      }
    }, delayMs)
  }
  trigger.cancel = () => {
    if (timer) clearTimeout(timer)
    timer = null
  }
  return trigger
}

/** The sidebar's refresh after library-total-refreshed: once, 50 ms after the last event. */
export const libraryChangeRefresh = (refresh: () => unknown) =>
  coalesce(refresh, 50, (e) => console.error('Sidebar refresh failed:', e))
