// The album scan queue against the mock host, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../src/host'
import { defaultLibraryState } from '../src/stores/library'
import { createIndexQueue, scanPercent, scanStatusText, type IndexState } from '../src/albums/indexQueue'
import { i18n } from '../src/i18n'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
let index: IndexState
let emitted: [string, unknown][]
let toasts: [string, string][]
let recovery: { go: boolean; skip: boolean }
const t = (k: string, n?: Record<string, unknown>) => (i18n.global as any).t(k, n ?? {})

function queue(start: Partial<IndexState> = {}) {
  Object.assign(index, start)
  return createIndexQueue({
    index,
    libraryId: () => 'L1',
    jobOptions: () => ({ thumbnailSize: 512, rawDisplayOptions: { mode: 'embedded', autoBright: false, preferPair: false }, groupRawJpegPairs: false }),
    emit: (e, p) => emitted.push([e, p]),
    toast: (m, type) => toasts.push([m, type]),
    t,
    askRecovery: async () => recovery,
  })
}
const flush = () => vi.advanceTimersByTimeAsync(0)
const jobs = () => mock.callsOf('index_album').map((a) => a.albumId)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  mock = createMockHost({
    commands: {
      get_album: (a: any) => {
        if (a.albumId === 9) throw 'Error while getting album: Query returned no rows'
        return { id: a.albumId, name: `Album ${a.albumId}` }
      },
      get_index_recovery_info: null, index_album: null, cancel_indexing: null, check_album_accessibility: true,
      clear_index_recovery_info: null,
    },
  })
  setBridge(mock.bridge)
  index = defaultLibraryState().index
  emitted = []
  toasts = []
  recovery = { go: true, skip: false }
})
afterEach(() => {
  vi.useRealTimers()
  setBridge(null)
})

describe('scan queue', () => {
  it('enqueue on an idle queue starts the album with the job options', async () => {
    const q = queue()
    q.enqueue(5)
    q.onStatus(index.status)
    await flush()
    expect(index.status).toBe(1)
    expect(mock.calls.map((c) => c.cmd)).toEqual(['get_album', 'get_index_recovery_info', 'index_album'])
    expect(mock.callsOf('index_album')[0]).toEqual({
      albumId: 5, thumbnailSize: 512, rawDisplayOptions: { mode: 'embedded', autoBright: false, preferPair: false },
      skipFilePath: null, groupRawJpegPairs: false,
    })
  })

  it('pausing the head of two cancels it and starts the second one second later', async () => {
    const q = queue({ status: 1, albumQueue: [5, 8] })
    await q.pause(5)
    expect(mock.callsOf('cancel_indexing')).toEqual([{ albumId: 5 }])
    expect(index.pausedAlbumIds).toEqual([5])
    expect(index.status).toBe(1)
    await vi.advanceTimersByTimeAsync(999)
    expect(emitted.filter(([e]) => e === 'trigger-next-album')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(emitted.filter(([e]) => e === 'trigger-next-album')).toHaveLength(1)
    await q.startNext()
    expect(jobs()).toEqual([8])
  })

  it.each([
    [[5], 5, 2, [], [5], true],
    [[5, 8], 8, 1, [5], [8], false],
  ])('queue %j, pause %i → status %i, queue %j, paused %j, cancels: %s', async (queued, id, status, rest, paused, cancels) => {
    const q = queue({ status: 1, albumQueue: [...queued] })
    await q.pause(id)
    await vi.advanceTimersByTimeAsync(2000)
    expect(index.status).toBe(status)
    expect(index.albumQueue).toEqual(rest)
    expect(index.pausedAlbumIds).toEqual(paused)
    expect(mock.callsOf('cancel_indexing').length > 0).toBe(cancels)
    if (status === 2) expect(emitted.filter(([e]) => e === 'trigger-next-album')).toHaveLength(0)
  })

  it('a deleted album at the head is dropped and the next starts', async () => {
    const q = queue({ status: 1, albumQueue: [9, 5] })
    await q.startNext()
    expect(index.albumQueue).toEqual([5])
    expect(jobs()).toEqual([5])
  })

  it('a recovery record of another album is ignored', async () => {
    mock.on('get_index_recovery_info', { album_id: 5, file_path: '/p/x.jpg' })
    const q = queue({ status: 1, albumQueue: [8] })
    await q.startNext()
    expect(jobs()).toEqual([8])
  })

  it('a recovery record of the head asks: Continue with the box skips the file; Escape keeps the queue paused', async () => {
    mock.on('get_index_recovery_info', { album_id: 8, file_path: '/p/a.jpg' })
    recovery = { go: true, skip: true }
    const q = queue({ status: 1, albumQueue: [8] })
    await q.startNext()
    expect(mock.callsOf('clear_index_recovery_info')).toHaveLength(1)
    expect(mock.callsOf('index_album')[0]).toMatchObject({ albumId: 8, skipFilePath: '/p/a.jpg' })
    mock.calls.length = 0
    recovery = { go: false, skip: false }
    const q2 = queue({ status: 1, albumQueue: [8] })
    await q2.startNext()
    expect(index.status).toBe(2)
    expect(index.albumQueue).toEqual([8])
    expect(jobs()).toEqual([])
  })

  it('the end of the head warns of unread metadata, refreshes the cover and starts the next; another library is ignored', async () => {
    const q = queue({ status: 1, albumQueue: [5, 8] })
    q.onFinished({ album_id: 5, metadata_failed: 0, library_id: 'OTHER' })
    expect(index.albumQueue).toEqual([5, 8])
    q.onFinished({ album_id: 5, metadata_failed: 2, library_id: 'L1', total: 10, indexed: 10 })
    await flush()
    expect(toasts).toEqual([['Could not read the metadata of 2 files', 'warning']])
    expect(emitted).toContainEqual(['album-cover-changed', { albumId: 5, fileId: null }])
    expect(jobs()).toEqual([8])
  })

  it('a job that does not start pauses its album with the reason and the queue goes on', async () => {
    mock.on('index_album', (a: any) => (a.albumId === 5 ? Promise.reject('boom') : null))
    const q = queue({ status: 1, albumQueue: [5] })
    await q.startNext()
    expect(index.pausedAlbumIds).toEqual([5])
    expect(index.status).toBe(2)
    expect(toasts).toEqual([['Scanning paused: boom', 'error']])
  })

  it('a paused album resumed at once waits for its cancelled job to end, or 10 s', async () => {
    const q = queue({ status: 1, albumQueue: [5] })
    await q.startNext()
    mock.calls.length = 0
    await q.pause(5)
    await q.toggle(5)
    q.onStatus(index.status)
    await vi.advanceTimersByTimeAsync(5000)
    expect(jobs()).toEqual([])
    q.onFinished({ album_id: 5, library_id: 'L1' })
    await flush()
    expect(jobs()).toEqual([5])
    // Without an end notice the grace runs out.
    q.dispose()
    const q2 = queue({ status: 1, albumQueue: [6], pausedAlbumIds: [] })
    await q2.startNext()
    mock.calls.length = 0
    await q2.pause(6)
    await q2.toggle(6)
    q2.onStatus(index.status)
    await vi.advanceTimersByTimeAsync(9999)
    expect(jobs()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(jobs()).toEqual([6])
  })

  it('an unreachable album is not enqueued', async () => {
    mock.on('check_album_accessibility', false)
    const q = queue()
    await q.toggle(6)
    expect(index.albumQueue).toEqual([])
  })
})

describe('progress', () => {
  it.each([
    ['discovering', { discovered: 30, total: 100 }, 14],
    ['discovering', { discovered: 0, total: 0 }, 1],
    ['preparing_previews', { processed: 50, total: 100 }, 68],
    ['preparing_previews', { processed: 0, total: 0 }, 46],
    ['preparing_search', { searchReady: 10, searchTotal: 40 }, 93],
  ])('%s %j → %i %', (phase, v, pct) => {
    expect(scanPercent({ ...defaultLibraryState().index, phase, ...v })).toBe(pct)
  })

  it('status texts', () => {
    const i = { ...defaultLibraryState().index, status: 1, albumQueue: [1, 2], discovered: 1234, total: 5000 }
    expect(scanStatusText(i, 1, t)).toBe('Discovering files… 1,234 of 5,000')
    expect(scanStatusText({ ...i, phase: 'complete', failed: 2 }, 1, t)).toBe('Scan complete, 2 files failed')
    expect(scanStatusText(i, 2, t)).toBe('Queued for scan')
    expect(scanStatusText({ ...i, status: 2 }, 1, t)).toBe('Scanning paused')
  })
})
