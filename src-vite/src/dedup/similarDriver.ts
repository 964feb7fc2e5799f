// Drives the similar-image scan of the pane: asks how many images the scope offers (none: the
// "nothing to compare" notice, or why the image model could not be loaded when it failed, since
// then no image has an embedding to compare; above 10,000 the user is asked first), starts the scan (a scan of
// another scope still running is cancelled and waited for), follows its status every second and
// through its events until it ends, and tells whether a scope opened again was analysed already.
// Each request belongs to one key: an answer that comes after the key changed is dropped.
import { similarViewOf } from './scopeKeys'

export const SIMILAR_POLL_MS = 1000
export const LARGE_SIMILAR_SCAN = 10000
export const SIMILAR_FAILED_POLLS = 3
/** How the back end's model status begins when loading the models failed. */
const MODEL_FAILED = 'failed: '

export interface SimilarStatus {
  state: string
  phase: string
  scopeKey: string
  current: number
  total: number
  groups: number
  isScanning: boolean
}

export interface SimilarDriverHooks {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<any>
  /** Asked above LARGE_SIMILAR_SCAN images; false stops before anything starts. */
  confirmLarge: (count: number) => Promise<boolean>
  onNoEligible: () => void
  onProgress: (status: SimilarStatus) => void
  /** The scan of this key ended finished (load the sets), or a stored scan was found on opening. */
  onFinished: () => void
  /** The scan was cancelled: back to the analyse button. */
  onCancelled: () => void
  onError: (text: string) => void
  wait?: (ms: number) => Promise<void>
}

export interface SimilarScope {
  params: Record<string, unknown> | null
  collectionId: number | null
  fileIds: number[] | null
  groupRawPairs: boolean
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))
const isStatus = (s: unknown): s is SimilarStatus =>
  !!s && typeof s === 'object' && typeof (s as SimilarStatus).state === 'string' && typeof (s as SimilarStatus).isScanning === 'boolean'

/** The scope arguments: the ids alone, or the params with the collection. */
export function similarScopeArgs(s: SimilarScope) {
  if (s.fileIds) return { params: null, collectionId: null, fileIds: s.fileIds, groupRawPairs: s.groupRawPairs }
  return { params: s.params, collectionId: s.collectionId, fileIds: null, groupRawPairs: s.groupRawPairs }
}

export function createSimilarDriver(h: SimilarDriverHooks) {
  const wait = h.wait ?? sleep
  let run = 0
  let key = ''
  let disposed = false
  const stale = (mine: number) => disposed || mine !== run

  /** Polls until no scan runs; the last status, null after three failed polls, 'stale' when superseded. */
  async function untilStopped(mine: number, follow: string | null): Promise<SimilarStatus | null | 'stale'> {
    let failures = 0
    for (;;) {
      if (stale(mine)) return 'stale'
      const s = await h.invoke('similar_get_scan_status').catch(() => undefined)
      if (stale(mine)) return 'stale'
      if (!isStatus(s)) {
        if (++failures >= SIMILAR_FAILED_POLLS) return null
      } else {
        failures = 0
        if (!s.isScanning) return s
        if (follow !== null && s.scopeKey === follow) h.onProgress(s)
      }
      await wait(SIMILAR_POLL_MS)
    }
  }

  function ended(s: SimilarStatus | null) {
    if (s === null) return h.onError('')
    if (s.scopeKey !== key) return h.onCancelled()
    if (s.state === 'finished') return h.onFinished()
    if (s.state === 'error') return h.onError('')
    h.onCancelled()
  }

  /** The tab opened on `k`: a scan of it still running is followed, a stored one loaded. */
  async function open(k: string): Promise<'running' | 'analysed' | 'new' | 'stale'> {
    const mine = ++run
    key = k
    if (!k) return 'new'
    const s = await h.invoke('similar_get_scan_status').catch(() => undefined)
    if (stale(mine)) return 'stale'
    if (isStatus(s) && s.isScanning && s.scopeKey === k) {
      h.onProgress(s)
      void untilStopped(mine, k).then((end) => end !== 'stale' && ended(end))
      return 'running'
    }
    if (isStatus(s) && !s.isScanning && s.scopeKey === k && s.state === 'finished') {
      h.onFinished()
      return 'analysed'
    }
    const has = await h.invoke('similar_has_scan', { scopeKey: k }).catch(() => false)
    if (stale(mine)) return 'stale'
    if (has === true) {
      h.onFinished()
      return 'analysed'
    }
    return 'new'
  }

  /** The image model's load failure ("Failed to load vision model from …: …"), else ''. */
  async function modelFailure(): Promise<string> {
    const status = await h.invoke('get_ai_initialization_status').catch(() => '')
    return typeof status === 'string' && status.startsWith(MODEL_FAILED) ? status.slice(MODEL_FAILED.length) : ''
  }

  /** Analyses the scope under `k`. */
  async function analyze(k: string, scope: SimilarScope, threshold: number, keepRules: Record<string, unknown>) {
    const mine = ++run
    key = k
    if (!k) return
    const scopeArgs = similarScopeArgs(scope)
    let count: number
    try {
      count = Number(await h.invoke('similar_get_eligible_count', scopeArgs))
    } catch (e) {
      if (!stale(mine)) h.onError(String(e))
      return
    }
    if (stale(mine)) return
    if (!(count > 0)) {
      const why = await modelFailure()
      if (stale(mine)) return
      return why ? h.onError(why) : h.onNoEligible()
    }
    if (count > LARGE_SIMILAR_SCAN && !(await h.confirmLarge(count))) return
    if (stale(mine)) return
    const args = { scopeKey: k, sourceVersion: similarViewOf(k), similarityThreshold: threshold, ...scopeArgs, keepRules }
    for (let attempt = 0; ; attempt++) {
      try {
        h.onProgress({ state: 'running', phase: 'preparing', scopeKey: k, current: 0, total: 0, groups: 0, isScanning: true })
        await h.invoke('similar_start_scan', args)
        break
      } catch (e) {
        const text = String(e)
        if (text.includes('already running') && attempt < 3) {
          await h.invoke('similar_cancel_scan').catch(() => undefined)
          if ((await untilStopped(mine, null)) === 'stale') return
          continue
        }
        if (!stale(mine)) h.onError(text)
        return
      }
    }
    const end = await untilStopped(mine, k)
    if (end !== 'stale') ended(end)
  }

  return {
    open,
    analyze,
    async cancel() {
      await h.invoke('similar_cancel_scan').catch(() => undefined)
    },
    /** A "similar-scan-progress" event: shown when it is this key's. */
    event(s: unknown) {
      if (disposed || !isStatus(s) || !key || s.scopeKey !== key) return
      if (s.isScanning) h.onProgress(s)
    },
    stop() {
      run++
    },
    dispose() {
      disposed = true
      run++
    },
  }
}
