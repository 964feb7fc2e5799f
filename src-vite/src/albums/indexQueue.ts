// The album scan queue over libraryStore.index: the head of albumQueue is being scanned, the rest
// wait; paused albums wait for the user. Every job the queue starts ends in index_finished or in
// a rejection, and either moves the queue on, so it never hangs on "Scanning…".
import { call } from '../ipc/call'
import type { LibraryState } from '../stores/library'

export type IndexState = LibraryState['index']

/** A paused album's cancelled job gets this long to report its end before it may start again. */
export const CANCEL_GRACE_MS = 10_000
export const NEXT_ALBUM_DELAY_MS = 1000

export interface IndexQueueDeps {
  index: IndexState
  libraryId: () => string | null
  /** index_album's fixed arguments: thumbnail size, RAW display options, RAW+JPEG grouping. */
  jobOptions: () => { thumbnailSize: number; rawDisplayOptions: unknown; groupRawJpegPairs: boolean }
  emit: (event: string, payload?: unknown) => void
  toast: (message: string, type: 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
  /** The recovery dialog: continue (with the file skipped once) or cancel. */
  askRecovery: (filePath: string) => Promise<{ go: boolean; skip: boolean }>
  now?: () => number
}

export type ScanState = 'complete' | 'paused' | 'scanning' | 'queued'

export function scanState(index: IndexState, albumId: number): ScanState {
  if (albumId <= 0) return 'complete'
  const at = index.albumQueue.indexOf(albumId)
  if (index.status === 2 && at >= 0) return 'paused'
  if (at === 0) return 'scanning'
  if (at > 0) return 'queued'
  if (index.pausedAlbumIds.includes(albumId)) return 'paused'
  return 'complete'
}

/** 1 while albums wait, else 2 while some are paused, else 0. */
export function settle(index: IndexState): void {
  index.status = index.albumQueue.length > 0 ? 1 : index.pausedAlbumIds.length > 0 ? 2 : 0
}

/** Puts an album at the end of the queue (once) and marks the queue scanning; the runner starts it. */
export function enqueueAlbum(index: IndexState, albumId: number): void {
  index.pausedAlbumIds = index.pausedAlbumIds.filter((id) => id !== albumId)
  if (!index.albumQueue.includes(albumId)) index.albumQueue.push(albumId)
  index.status = 1
}

const frac = (a: number, b: number) => (b > 0 ? a / b : 0)

/** The progress bar's percentage: discovering up to 45, previews 46–90, search 91–99; never below 1. */
export function scanPercent(i: Pick<IndexState, 'phase' | 'processed' | 'total' | 'searchReady' | 'searchTotal' | 'discovered'>): number {
  let p: number
  if (i.phase === 'preparing_previews') p = 46 + Math.round(frac(i.processed, i.total) * 44)
  else if (i.phase === 'preparing_search') p = 91 + Math.round(frac(i.searchReady, i.searchTotal) * 8)
  else p = Math.max(1, Math.round(frac(i.discovered, i.total) * 45))
  return Math.max(1, p)
}

/** The status row's text for the album shown. */
export function scanStatusText(index: IndexState, albumId: number, t: IndexQueueDeps['t'], locale = 'en'): string {
  const n = (v: number) => v.toLocaleString(locale)
  const state = scanState(index, albumId)
  if (state === 'queued') return t('search.index.wait_index')
  if (state === 'paused') return t('search.index.paused')
  if (state !== 'scanning') return ''
  switch (index.phase) {
    case 'preparing_previews': return t('search.index.preparing_previews', { count: n(index.processed), total: n(index.total) })
    case 'preparing_search': return t('search.index.preparing_search', { count: n(index.searchReady), total: n(index.searchTotal) })
    case 'complete':
      return index.failed > 0 ? t('search.index.complete_with_issues', { count: n(index.failed) }) : t('search.index.complete')
    default: return t('search.index.discovering', { count: n(index.discovered), total: n(index.total) })
  }
}

export function createIndexQueue(d: IndexQueueDeps) {
  const ix = d.index
  const now = d.now ?? Date.now
  /** Albums whose job was cancelled and has not reported its end: album id → cancel time. */
  const cancelled = new Map<number, number>()
  let starting = false
  let resolvingRecovery = false
  /** The album whose job this queue started and that has not ended. */
  let running: number | null = null
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function later(ms: number, fn: () => void) {
    const timer = setTimeout(() => {
      timers.delete(timer)
      fn()
    }, ms)
    timers.add(timer)
  }

  const enqueue = (albumId: number) => enqueueAlbum(ix, albumId)

  async function pause(albumId: number) {
    const at = ix.albumQueue.indexOf(albumId)
    if (at < 0) return
    ix.albumQueue.splice(at, 1)
    if (!ix.pausedAlbumIds.includes(albumId)) ix.pausedAlbumIds.push(albumId)
    if (at === 0) {
      if (running === albumId) running = null
      cancelled.set(albumId, now())
      await call('cancel_indexing', { albumId })
      settle(ix)
      if (ix.albumQueue.length > 0) later(NEXT_ALBUM_DELAY_MS, () => d.emit('trigger-next-album'))
    } else {
      settle(ix)
    }
  }

  async function toggle(albumId: number) {
    const state = scanState(ix, albumId)
    if (state === 'scanning' || state === 'queued') return pause(albumId)
    const reachable = (await call<boolean>('check_album_accessibility', { albumId })) === true
    if (reachable) enqueue(albumId)
  }

  /** A cancelled job that has not ended yet would refuse the new one; it waits its grace out. */
  function stillCancelling(albumId: number): number {
    const at = cancelled.get(albumId)
    if (at === undefined) return 0
    const left = at + CANCEL_GRACE_MS - now()
    if (left <= 0) {
      cancelled.delete(albumId)
      return 0
    }
    return left
  }

  async function startNext(o: { resume?: boolean; skipFilePath?: string | null } = {}): Promise<void> {
    if (starting) return
    if (ix.albumQueue.length === 0) {
      if (ix.status !== 2) ix.status = 0
      return
    }
    const head = ix.albumQueue[0]
    if (running === head) return
    const wait = stillCancelling(head)
    if (wait > 0) {
      later(wait, () => void startNext(o))
      return
    }
    starting = true
    const lib = d.libraryId()
    try {
      const album = await call<{ id: number; name?: string } | null>('get_album', { albumId: head })
      if (d.libraryId() !== lib || ix.albumQueue[0] !== head) return
      if (!album) {
        ix.albumQueue.shift()
        starting = false
        return startNext(o)
      }
      if (!o.resume) {
        const rec = await call<{ album_id?: number; file_path?: string } | null>('get_index_recovery_info')
        if (rec && rec.album_id === head) {
          ix.status = 2
          resolvingRecovery = true
          starting = false
          const answer = await d.askRecovery(String(rec.file_path ?? ''))
          resolvingRecovery = false
          if (!answer.go) return
          await call('clear_index_recovery_info')
          return startNext({ resume: true, skipFilePath: answer.skip ? String(rec.file_path ?? '') : null })
        }
      }
      ix.status = 1
      ix.pausedAlbumIds = ix.pausedAlbumIds.filter((id) => id !== head)
      Object.assign(ix, { albumName: album.name ?? '', phase: 'discovering', discovered: 0, processed: 0, searchReady: 0, indexed: 0, total: 0, searchTotal: 0, failed: 0 })
      try {
        running = head
        await call('index_album', { albumId: head, ...d.jobOptions(), skipFilePath: o.skipFilePath ?? null })
      } catch (e) {
        if (running === head) running = null
        // The job did not start: the album is paused, and the queue goes on without it.
        if (ix.albumQueue[0] === head) ix.albumQueue.shift()
        if (!ix.pausedAlbumIds.includes(head)) ix.pausedAlbumIds.push(head)
        d.toast(`${d.t('search.index.paused')}: ${e instanceof Error ? e.message : String(e)}`, 'error')
        settle(ix)
        if (ix.albumQueue.length > 0) later(NEXT_ALBUM_DELAY_MS, () => void startNext())
      }
    } finally {
      starting = false
    }
  }

  function onProgress(p: Record<string, any>) {
    if (p.album_id !== ix.albumQueue[0]) return
    if (p.phase) ix.phase = p.phase
    ix.discovered = Number(p.discovered) || 0
    ix.processed = Number(p.processed ?? p.current) || 0
    ix.searchReady = Number(p.search_ready) || 0
    ix.indexed = Number(p.processed ?? p.current) || 0
    ix.total = Number(p.total) || 0
    ix.searchTotal = Number(p.search_total) || 0
    ix.failed = Number(p.failed) || 0
  }

  function onFinished(p: Record<string, any>) {
    if (p.library_id && p.library_id !== d.libraryId()) return
    if (Number(p.metadata_failed) > 0) d.toast(d.t('msgbox.file_refresh.metadata_failed', { count: p.metadata_failed }), 'warning')
    d.emit('album-cover-changed', { albumId: p.album_id, fileId: null })
    // The end of a job that was cancelled: a resumed scan of that album may start now.
    if (cancelled.delete(p.album_id) && running !== p.album_id) {
      if (ix.albumQueue[0] === p.album_id && ix.status === 1) void startNext()
      return
    }
    if (p.album_id !== ix.albumQueue[0]) return
    running = null
    Object.assign(ix, {
      phase: p.phase || 'complete', discovered: Number(p.total) || 0, processed: Number(p.processed || p.indexed) || 0,
      searchReady: Number(p.search_ready) || 0, indexed: Number(p.indexed) || 0, total: Number(p.total) || 0,
      searchTotal: Number(p.search_total) || 0, failed: Number(p.failed) || 0,
    })
    ix.albumQueue.shift()
    if (ix.albumQueue.length > 0) void startNext()
    else settle(ix)
  }

  /** Status became 1 with albums waiting: start, unless the recovery question is open. */
  function onStatus(status: number) {
    if (status === 1 && ix.albumQueue.length > 0 && !resolvingRecovery) void startNext()
  }

  function dispose() {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  }

  return { enqueue, pause, toggle, startNext, onProgress, onFinished, onStatus, dispose, scanState: (id: number) => scanState(ix, id) }
}

export type IndexQueue = ReturnType<typeof createIndexQueue>
