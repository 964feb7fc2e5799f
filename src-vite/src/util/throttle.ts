// At most one call per interval, and the last call always made: a burst of changes (a key held
// down on the grid, a store changing many times a second) becomes a few writes, the final one last.
export interface Throttled<A extends unknown[]> {
  (...args: A): void
  /** Makes the waiting call now (before the window closes). */
  flush(): Promise<void>
  cancel(): void
  readonly pending: boolean
}

export function throttleLatest<A extends unknown[]>(
  fn: (...args: A) => unknown,
  intervalMs: number,
  clock: { now: () => number } = { now: () => Date.now() },
): Throttled<A> {
  let last = -Infinity
  let timer: ReturnType<typeof setTimeout> | null = null
  let waiting: A | null = null

  const run = async () => {
    timer = null
    if (!waiting) return
    const args = waiting
    waiting = null
    last = clock.now()
    await fn(...args)
  }

  const throttled = ((...args: A) => {
    waiting = args
    if (timer) return
    const wait = last + intervalMs - clock.now()
    if (wait <= 0) void run()
    else timer = setTimeout(() => void run(), wait)
  }) as Throttled<A>

  throttled.flush = async () => {
    if (timer) clearTimeout(timer)
    await run()
  }
  throttled.cancel = () => {
    if (timer) clearTimeout(timer)
    timer = null
    waiting = null
  }
  Object.defineProperty(throttled, 'pending', { get: () => waiting !== null })
  return throttled
}
