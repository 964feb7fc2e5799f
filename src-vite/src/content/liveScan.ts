// The list of an album while it is being scanned: it grows as the scan discovers files, in the
// order the scan records them, so the user sees new files appear without the list jumping. The
// growth is paced so a fast scan does not redraw the grid on every progress event.
import { defaultQueryParams, SortType } from './queryParams'
import { isPlaceholder, type Placeholder, type Slot } from './paging'
import type { AFile } from './sources'

export const GROW_INTERVAL_MS = 300
export const LOAD_DELAY_MS = 80
/** Slots loaded on either side of what is visible. */
export const LOAD_MARGIN = 200

/** The query of the scan view: the album's whole tree in scan order. */
export function liveScanQuery(albumPath: string) {
  return { ...defaultQueryParams(), searchAllSubfolders: albumPath, sortType: SortType.SCAN, sortOrder: 0 }
}

export const scanPlaceholder = (albumId: number, n: number): Placeholder => ({ id: `scan-ph-${albumId}-${n}`, isPlaceholder: true })

export interface LiveScanOptions {
  albumId: number
  slots: Slot[]
  fetch: (offset: number, limit: number) => Promise<AFile[] | null>
  /** The list changed (grew or filled): the view redraws. */
  onChange: () => void
  now?: () => number
}

export function createLiveScan(o: LiveScanOptions) {
  const now = o.now ?? Date.now
  let target = o.slots.length
  let lastGrow = -Infinity
  let growTimer: ReturnType<typeof setTimeout> | null = null
  let loadTimer: ReturnType<typeof setTimeout> | null = null
  let visible: { start: number; end: number } | null = null
  let disposed = false
  let loading: Promise<void> | null = null

  function grow() {
    growTimer = null
    if (disposed || target <= o.slots.length) return
    lastGrow = now()
    for (let n = o.slots.length; n < target; n++) o.slots.push(scanPlaceholder(o.albumId, n))
    o.onChange()
    scheduleLoad()
  }

  /** The scan reported `discovered` files: the list grows to that, at most every 300 ms. */
  function onDiscovered(discovered: number) {
    if (disposed || discovered <= target) return
    target = discovered
    if (growTimer) return
    const wait = lastGrow + GROW_INTERVAL_MS - now()
    if (wait <= 0) grow()
    else growTimer = setTimeout(grow, wait)
  }

  function scheduleLoad() {
    if (loadTimer) clearTimeout(loadTimer)
    loadTimer = setTimeout(() => void load(), LOAD_DELAY_MS)
  }

  async function load() {
    loadTimer = null
    if (disposed || !visible) return
    if (loading) {
      await loading
      return scheduleLoad()
    }
    const from = Math.max(0, visible.start - LOAD_MARGIN)
    const to = Math.min(o.slots.length - 1, visible.end + LOAD_MARGIN)
    let first = -1
    let last = -1
    for (let i = from; i <= to; i++) {
      if (isPlaceholder(o.slots[i])) {
        if (first < 0) first = i
        last = i
      }
    }
    if (first < 0) return
    loading = (async () => {
      try {
        const files = await o.fetch(first, last - first + 1)
        if (disposed || !Array.isArray(files)) return
        files.forEach((f, k) => {
          const i = first + k
          if (i < o.slots.length && isPlaceholder(o.slots[i])) o.slots[i] = f
        })
        o.onChange()
      } catch (e) {
        console.error('Failed to load the scanned files:', e)
      } finally {
        loading = null
      }
    })()
    await loading
  }

  function onVisible(start: number, end: number) {
    visible = { start, end }
    scheduleLoad()
  }

  function dispose() {
    disposed = true
    if (growTimer) clearTimeout(growTimer)
    if (loadTimer) clearTimeout(loadTimer)
  }

  /** More of the scan was recorded: slots still empty in view are asked again. */
  function poke() {
    if (!disposed && visible) scheduleLoad()
  }

  return { onDiscovered, onVisible, poke, dispose }
}

export type LiveScan = ReturnType<typeof createLiveScan>
