// The album editor's scan preview: what a scan of the folder would take in with the chosen
// filters, beside what the saved filters and no filters take in. Counting a large folder is slow,
// so a count waits until the user stops changing things, and answers are kept for a while.
import { call } from '../ipc/call'
import type { ScanFilters } from './albumEdits'

/** count_folder's seven numbers: folders, images+RAW count and size, videos count and size, files a scan takes in and their size. */
export type FolderCount = number[]

export const PREVIEW_DELAY_MS = 300
export const COUNT_CACHE_MS = 30_000
export const COUNT_CACHE_SIZE = 32
export const NO_FILTERS: ScanFilters = { fileTypes: 7, smallImageFilter: 0, excludedFolders: [] }

const cacheKey = (path: string, f: ScanFilters) => JSON.stringify([path, f.fileTypes, f.smallImageFilter, [...f.excludedFolders].sort()])

/** Answers by (path, filters), fresh for 30 s; the 33rd entry pushes out the oldest. */
export function createCountCache(now: () => number = Date.now) {
  const entries = new Map<string, { at: number; value: FolderCount }>()
  return {
    get(path: string, f: ScanFilters): FolderCount | null {
      const k = cacheKey(path, f)
      const e = entries.get(k)
      if (!e) return null
      if (now() - e.at > COUNT_CACHE_MS) {
        entries.delete(k)
        return null
      }
      return e.value
    },
    set(path: string, f: ScanFilters, value: FolderCount) {
      const k = cacheKey(path, f)
      entries.delete(k)
      entries.set(k, { at: now(), value })
      while (entries.size > COUNT_CACHE_SIZE) entries.delete(entries.keys().next().value!)
    },
    clear: () => entries.clear(),
    get size() { return entries.size },
  }
}

export interface PreviewResult {
  saved: FolderCount | null
  current: FolderCount
  unfiltered: FolderCount
}

export interface PreviewNumbers {
  toScanCount: number
  toScanSize: number
  excludedCount: number
  excludedSize: number
}

/** "To scan" is the current count's files a scan takes in; "Excluded" what the filters leave out. */
export function previewNumbers(r: PreviewResult): PreviewNumbers {
  const at = (c: FolderCount, i: number) => Number(c[i]) || 0
  return {
    toScanCount: at(r.current, 5),
    toScanSize: at(r.current, 6),
    excludedCount: Math.max(0, at(r.unfiltered, 5) - at(r.current, 5)),
    excludedSize: Math.max(0, at(r.unfiltered, 6) - at(r.current, 6)),
  }
}

export interface PreviewRunner {
  /** Asks for a count 300 ms after the last change; a count running then runs again after it ends. */
  schedule(): void
  dispose(): void
  readonly cache: ReturnType<typeof createCountCache>
}

/**
 * Runs the preview counts. `request` reads the current folder and filters when a count starts;
 * `saved` the album's stored filters (asked once per editor, existing albums only).
 */
export function createPreviewRunner(o: {
  request: () => { path: string; filters: ScanFilters; saved: ScanFilters | null } | null
  onStart: () => void
  onResult: (r: PreviewResult | null) => void
  now?: () => number
}): PreviewRunner {
  const cache = createCountCache(o.now)
  let timer: ReturnType<typeof setTimeout> | null = null
  let running = false
  let again = false
  let disposed = false
  let savedDone: { path: string; value: FolderCount | null } | null = null

  /** Counts asked while the same one runs share its answer (saved and current filters are often equal). */
  const inFlight = new Map<string, Promise<FolderCount>>()
  function count(path: string, f: ScanFilters): Promise<FolderCount> {
    const hit = cache.get(path, f)
    if (hit) return Promise.resolve(hit)
    const k = cacheKey(path, f)
    const running = inFlight.get(k)
    if (running) return running
    const p = (async () => {
      const answer = await call<FolderCount | null>('count_folder', { path, fileTypes: f.fileTypes, smallImageFilter: f.smallImageFilter, excludedFolders: [...f.excludedFolders].sort() })
      if (!Array.isArray(answer)) throw new Error('no count')
      cache.set(path, f, answer)
      return answer
    })().finally(() => inFlight.delete(k))
    inFlight.set(k, p)
    return p
  }

  async function run() {
    timer = null
    const req = o.request()
    if (!req || disposed) return
    running = true
    o.onStart()
    try {
      const savedP = req.saved && savedDone?.path !== req.path ? count(req.path, req.saved) : Promise.resolve(savedDone?.value ?? null)
      const [saved, current, unfiltered] = await Promise.all([savedP, count(req.path, req.filters), count(req.path, NO_FILTERS)])
      if (req.saved) savedDone = { path: req.path, value: saved }
      if (!disposed && !again) o.onResult({ saved, current, unfiltered })
    } catch (e) {
      console.error('Failed to count folder:', e)
      if (!disposed && !again) o.onResult(null)
    } finally {
      running = false
      if (again && !disposed) {
        again = false
        timer = setTimeout(() => void run(), PREVIEW_DELAY_MS)
      }
    }
  }

  return {
    schedule() {
      if (disposed) return
      if (running) {
        again = true
        return
      }
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => void run(), PREVIEW_DELAY_MS)
    },
    dispose() {
      disposed = true
      if (timer) clearTimeout(timer)
    },
    cache,
  }
}
