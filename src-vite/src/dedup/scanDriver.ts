// Drives the duplicate scan of the pane: one scan at a time (another scope's scan is cancelled
// and waited for), the same view reopened only reloads the sets, and the status is polled every
// second, one request at a time, until the scan ends. A poll that answers nothing (a failed
// request) keeps polling; three in a row show the error view.
export const POLL_MS = 1000
export const FAILED_POLLS = 3

export interface ScanStatus {
  state: string
  processed?: number
  total?: number
  groups: number
  isScanning: boolean
  skipped: number
}

export interface ScanDriverHooks {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<any>
  /** The scan ended (or there was nothing new to scan): load the sets. */
  onFinished: (status: ScanStatus | null) => void
  onError: (text: string) => void
  onScanning: (status: ScanStatus | null) => void
  wait?: (ms: number) => Promise<void>
}

/** The key of the last scan started, for the life of the window. */
export const rememberedScan = { key: '' }

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))
const isStatus = (s: unknown): s is ScanStatus => !!s && typeof s === 'object' && typeof (s as ScanStatus).state === 'string'

export function createScanDriver(h: ScanDriverHooks) {
  const wait = h.wait ?? sleep
  let run = 0
  let disposed = false

  /** Polls until no scan runs; answers its last status, or null after three failed polls. */
  async function untilStopped(mine: number): Promise<ScanStatus | null | 'stale'> {
    let failures = 0
    for (;;) {
      if (disposed || mine !== run) return 'stale'
      const s = await h.invoke('dedup_get_scan_status').catch(() => undefined)
      if (disposed || mine !== run) return 'stale'
      if (!isStatus(s)) {
        if (++failures >= FAILED_POLLS) return null
      } else {
        failures = 0
        if (!s.isScanning && s.state !== 'running') return s
        h.onScanning(s)
      }
      await wait(POLL_MS)
    }
  }

  async function cancelRunning(mine: number): Promise<boolean> {
    await h.invoke('dedup_cancel_scan').catch(() => undefined)
    const stopped = await untilStopped(mine)
    return stopped !== 'stale'
  }

  /** Scans `key` with `args` (dedup_start_scan's), unless it is the remembered key and not forced. */
  async function scan(key: string, args: Record<string, unknown>, force = false): Promise<void> {
    const mine = ++run
    if (!key) return
    const current = await h.invoke('dedup_get_scan_status').catch(() => undefined)
    if (mine !== run || disposed) return
    if (isStatus(current) && current.isScanning) {
      h.onScanning(current)
      if (!(await cancelRunning(mine))) return
    }
    if (!force && key === rememberedScan.key) return h.onFinished(isStatus(current) ? current : null)
    for (let attempt = 0; ; attempt++) {
      try {
        h.onScanning(null)
        await h.invoke('dedup_start_scan', args)
        break
      } catch (e) {
        const text = String(e)
        if (text.includes('already running') && attempt < 3) {
          if (!(await cancelRunning(mine))) return
          continue
        }
        rememberedScan.key = ''
        return h.onError(text)
      }
    }
    rememberedScan.key = key
    const end = await untilStopped(mine)
    if (end === 'stale') return
    if (end === null || end.state === 'error') {
      rememberedScan.key = ''
      return h.onError(end ? 'error' : 'no status')
    }
    h.onFinished(end)
  }

  return {
    scan,
    /** A newer scan or the pane's end: what runs now stops at its next step. */
    stop() {
      run++
    },
    dispose() {
      disposed = true
      run++
    },
  }
}
