// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../src/host'
import {
  applyOpening, applyUpdateImg, cyclePane, fillRequests, filesDeletedRequests, navigationTarget, newViewerState, paneName, stepAhead, type PaneName, type ViewerState,
} from '../src/viewerWindow/panes'
import { markFile, rotateFile, type ViewerMarkDeps } from '../src/viewerWindow/marks'
import { viewerWindowKey } from '../src/viewerWindow/keys'
import { ViewerSlideShow } from '../src/viewerWindow/slideshow'
import { createViewerMain, type ViewerMainDeps } from '../src/viewerWindow/mainSide'
import { fileOfRow, rowOfFile } from '../src/viewerWindow/fileIndex'
import { isViewerOpen, markViewerClosed } from '../src/windows/open'
import { createMockHost, windowCommands, type MockHost } from './mock-host'
import type { AFile } from '../src/content/sources'

afterEach(() => {
  vi.useRealTimers()
  setBridge(null)
})

/** A state with the panes showing these (id, index) pairs. */
function stateWith(o: Partial<ViewerState>, panes: Partial<Record<PaneName, [number, number]>> = {}): ViewerState {
  const s = { ...newViewerState(), ...o }
  for (const [n, [id, index]] of Object.entries(panes) as [PaneName, [number, number]][]) {
    s.panes[n].fileId = id
    s.panes[n].fileIndex = index
    s.panes[n].file = { id } as AFile
  }
  return s
}

describe('viewer panes', () => {
  it('draws the record "update-img" carries while it reads it again, and steps onto the next one ahead of the answer', () => {
    const s = stateWith({ fileCount: 5 }, {})
    const rec = (id: number) => ({ id, file_path: `/p/${id}.jpg`, rotate: 90 }) as AFile
    // A record of another file is not taken.
    expect(applyUpdateImg(s, { fileId: 2, fileIndex: 1, pane: 'left', file: rec(9), nextFile: rec(3) }, false)).toEqual({ pane: 'left', load: true })
    expect(s.panes.left.file).toBeNull()
    expect(applyUpdateImg(s, { fileId: 2, fileIndex: 1, pane: 'left', file: rec(2), nextFile: rec(3) }, false)).toEqual({ pane: 'left', load: true })
    expect([s.panes.left.file?.id, s.panes.left.file?.rotate, s.panes.left.next?.id]).toEqual([2, 90, 3])
    // Only a step to the very next position goes ahead; the step forgets the next record.
    expect(stepAhead(s, 'left', 3)).toBe(false)
    expect(stepAhead(s, 'left', 2)).toBe(true)
    expect([s.panes.left.fileId, s.panes.left.fileIndex, s.panes.left.file?.id, s.panes.left.next, s.panes.left.nextFilePath]).toEqual([3, 2, 3, null, ''])
    expect(stepAhead(s, 'left', 3)).toBe(false)
    // The answer confirms the step: no new read, the next one known again.
    expect(applyUpdateImg(s, { fileId: 3, fileIndex: 2, pane: 'left', nextFilePath: '/p/4.jpg', file: rec(3), nextFile: rec(4) }, false)).toEqual({ pane: 'left', load: false })
    expect([s.panes.left.nextFilePath, s.panes.left.next?.id]).toEqual(['/p/4.jpg', 4])
    // An answer with another file puts that one there.
    stepAhead(s, 'left', 3)
    expect(applyUpdateImg(s, { fileId: 7, fileIndex: 3, pane: 'left', file: rec(7) }, false)).toEqual({ pane: 'left', load: true })
    expect([s.panes.left.fileId, s.panes.left.file?.id, s.panes.left.next]).toEqual([7, 7, null])
  })

  it.each([['left'], ['right'], ['bottomLeft'], ['bottomRight']])('names %s as itself', (n) => expect(paneName(n)).toBe(n))
  it.each([['top'], [undefined], [3], ['LEFT']])('takes a pane name %s outside the four as the left pane', (n) => expect(paneName(n)).toBe('left'))

  it('opens from the query: counts, compare mode with its split and sync, the right pane', () => {
    const s = newViewerState()
    applyOpening(s, { fileId: '7', fileIndex: '2', fileCount: '10', rightFileId: '8', rightFileIndex: '3', compareMode: '1', compareFileCount: '3', forceSplitCount: '4' }, true)
    expect(s).toMatchObject({ split: 4, compareMode: true, compareFileCount: 3, isSyncViewport: true, fileCount: 10 })
    expect([s.panes.left.fileId, s.panes.left.fileIndex, s.panes.right.fileId, s.panes.right.fileIndex]).toEqual([7, 2, 8, 3])
    const plain = newViewerState()
    applyOpening(plain, { fileId: '7', fileIndex: '2', fileCount: '10', forceSplitCount: '3', rightFileId: '0', rightFileIndex: '-1' }, true)
    expect(plain).toMatchObject({ split: 1, compareMode: false, isSyncViewport: false })
    expect(plain.panes.right.fileId).toBe(0)
  })

  it.each([
    // compare, current split, forced, stored sync → split, sync
    [true, 1, 4, true, 4, true],
    [true, 4, 0, false, 4, false],
    [true, 1, 0, true, 2, true],
    [false, 4, 0, true, 1, false],
  ])('resetSplit in compare mode %s from split %i (forced %i)', (compareMode, split, forced, stored, wantSplit, wantSync) => {
    const s = stateWith({ split: split as 1, compareMode, compareFileCount: compareMode ? 4 : 0, isSyncViewport: !stored }, { right: [9, 1], bottomLeft: [10, 2] })
    applyUpdateImg(s, { fileId: 5, fileIndex: 0, fileCount: 4, pane: 'left', resetSplit: true, compareMode, compareFileCount: compareMode ? 4 : undefined, forceSplitCount: forced }, stored)
    expect([s.split, s.isSyncViewport]).toEqual([wantSplit, wantSync])
    // Compare mode starts its extra panes afresh.
    if (compareMode) expect([s.panes.right.fileId, s.panes.bottomLeft.fileId]).toEqual([0, 0])
  })

  it('sets the pane from "update-img", loads a new record only, and clears on a file id of 0', () => {
    const s = stateWith({ split: 2, fileCount: 5 }, { left: [3, 0] })
    expect(applyUpdateImg(s, { fileId: 3, fileIndex: 0, fileCount: 5, pane: 'left' }, false)).toEqual({ pane: 'left', load: false })
    expect(applyUpdateImg(s, { fileId: 4, fileIndex: 1, fileCount: 5, pane: 'nowhere' }, false)).toEqual({ pane: 'left', load: true })
    expect(s.panes.left.file).toBeNull()
    applyUpdateImg(s, { fileId: 0, fileIndex: 1, fileCount: 5, pane: 'right' }, false)
    expect([s.panes.right.fileId, s.panes.right.fileIndex, s.panes.right.file]).toEqual([0, -1, null])
    // Outside compare mode a missing compare count is 0.
    s.compareFileCount = 7
    applyUpdateImg(s, { fileId: 4, fileIndex: 1, pane: 'left' }, false)
    expect(s.compareFileCount).toBe(0)
  })

  it.each([
    // split, compare, compare count, file count, left index, filled panes → requests
    [2, false, 0, 10, 3, {}, [['right', 4]]],
    [2, false, 0, 10, 9, {}, [['right', 9]]],
    [4, false, 0, 10, 2, {}, [['right', 3], ['bottomLeft', 4], ['bottomRight', 5]]],
    [4, false, 0, 10, 8, {}, [['right', 9], ['bottomLeft', 9], ['bottomRight', 9]]],
    [4, false, 0, 10, 2, { right: [50, 3] }, [['bottomLeft', 4], ['bottomRight', 5]]],
    [4, true, 3, 3, 0, { right: [50, 1] }, [['bottomLeft', 2]]],
    [1, false, 0, 10, 2, {}, []],
  ])('fills split %i (compare %s of %i) with left at %i', (split, compareMode, cmp, count, left, filled, want) => {
    const s = stateWith({ split: split as 1, compareMode, compareFileCount: cmp, fileCount: count }, { left: [1, left], ...(filled as object) })
    expect(fillRequests(s).requests.map((r) => [r.pane, r.index])).toEqual(want)
  })

  it('clears the extra panes of a compare list of fewer than two files', () => {
    const s = stateWith({ split: 4, compareMode: true, compareFileCount: 1, fileCount: 1 }, { left: [1, 0], right: [2, 1], bottomLeft: [3, 2] })
    expect(fillRequests(s)).toEqual({ requests: [], cleared: ['right', 'bottomLeft'] })
  })

  it.each([
    // name, state, event → requests, cleared, ignored
    ['compare without its count is ignored', { split: 2, compareMode: true, compareFileCount: 3 }, { left: [1, 0], right: [2, 1] }, { fileIds: [1], fileCount: 9 }, [], [], true],
    ['compare refills from the start', { split: 4, compareMode: true, compareFileCount: 4 }, { left: [1, 0], right: [2, 1] }, { fileIds: [1], compareFileCount: 3 }, [['left', 0], ['right', 1], ['bottomLeft', 2]], ['left', 'right', 'bottomLeft', 'bottomRight'], false],
    ['no files left clears every pane', { split: 2, fileCount: 5 }, { left: [1, 0], right: [2, 1] }, { fileIds: [1, 2], fileCount: 0 }, [], ['left', 'right', 'bottomLeft', 'bottomRight'], false],
    ['a deleted file asks its index again', { split: 1, fileCount: 5 }, { left: [3, 2] }, { fileIds: [3], fileCount: 4 }, [['left', 2]], [], false],
    ['the last file deleted asks the new last', { split: 1, fileCount: 5 }, { left: [5, 4] }, { fileIds: [5], fileCount: 4 }, [['left', 3]], [], false],
    ['a right pane without an index asks left + 1', { split: 2, fileCount: 5 }, { left: [1, 1], right: [2, -1] }, { fileIds: [2], fileCount: 4 }, [['right', 2]], [], false],
    ['a notice without the new count is ignored', { split: 1, fileCount: 5 }, { left: [3, 2] }, { fileIds: [3] }, [], [], true],
    ['an untouched pane stays', { split: 2, fileCount: 5 }, { left: [1, 0], right: [2, 1] }, { fileIds: [9], fileCount: 4 }, [], [], false],
  ])('"files-deleted": %s', (_name, o, panes, event, want, cleared, ignored) => {
    const s = stateWith(o as Partial<ViewerState>, panes as Record<PaneName, [number, number]>)
    const r = filesDeletedRequests(s, event)
    expect(r.requests.map((x) => [x.pane, x.index])).toEqual(want)
    expect(r.cleared).toEqual(cleared)
    expect(r.ignored).toBe(ignored)
  })

  it.each([
    ['previous', 0, false, { toast: 'viewer_window.already_first' }],
    ['previous', 3, false, { index: 2 }],
    ['next', 4, false, { toast: 'viewer_window.already_last' }],
    ['next', 4, true, { index: 0 }],
    ['next', 1, false, { index: 2 }],
    ['first', 3, false, { index: 0 }],
    ['last', 1, false, { index: 4 }],
    ['next', -1, false, null],
  ] as const)('%s from %i (slide show %s)', (step, index, show, want) => {
    const s = stateWith({ fileCount: 5 }, { left: [1, index] })
    expect(navigationTarget(s, step, show)).toEqual(want)
  })

  it('Tab cycles the usable panes only, both ways', () => {
    const s = stateWith({ split: 4, fileCount: 3, compareMode: true, compareFileCount: 3 }, { left: [1, 0], right: [2, 1], bottomLeft: [3, 2] })
    const seen: string[] = []
    for (let i = 0; i < 4; i++) seen.push((s.activePane = cyclePane(s)))
    expect(seen).toEqual(['right', 'bottomLeft', 'left', 'right'])
    expect(cyclePane(s, true)).toBe('left')
  })
})

describe('viewer marks', () => {
  let mock: MockHost
  beforeEach(() => {
    setActivePinia(createPinia())
    mock = createMockHost()
    setBridge(mock.bridge)
  })
  const deps = (o: Partial<ViewerMarkDeps> & { records?: AFile[] } = {}) => {
    const reported: unknown[] = []
    const d: ViewerMarkDeps = {
      recordsOf: () => o.records ?? [], activeFileId: () => 1, activeIsLast: () => false,
      report: (id, c) => reported.push([id, c]), cullingChanged: () => undefined, next: vi.fn(), ...o,
    }
    return { d, reported }
  }

  it('a rating answered null goes back in every pane and reports nothing', async () => {
    mock.on('set_file_rating', null, { asIs: true })
    const f = { id: 1, rating: 2 } as AFile
    const twin = { id: 1, rating: 2 } as AFile
    const { d, reported } = deps({ records: [f, twin] })
    expect(await markFile(d, f, 'rating', 4, true)).toBe(false)
    expect([f.rating, twin.rating]).toEqual([2, 2])
    expect(reported).toEqual([])
    expect(d.next).not.toHaveBeenCalled()
  })

  it.each([
    // value, active file, last → stored, moved on
    [9, 1, false, 5, true],
    [-2, 1, false, 0, true],
    [3, 2, false, 3, false],
    [3, 1, true, 3, false],
  ])('rating %i with Shift (active %i, last %s)', async (value, activeId, last, stored, moved) => {
    mock.on('set_file_rating', 1)
    const f = { id: 1, rating: 0 } as AFile
    const { d, reported } = deps({ activeFileId: () => activeId, activeIsLast: () => last })
    expect(await markFile(d, f, 'rating', value, true)).toBe(true)
    expect(mock.callsOf('set_file_rating')).toEqual([{ fileId: 1, rating: stored }])
    expect(reported).toEqual([[1, { rating: stored }]])
    expect((d.next as any).mock.calls.length > 0).toBe(moved)
  })

  it('a culling flag reports the change and the culling event; favourite toggles', async () => {
    mock.on('set_file_culling_flag', 1)
    mock.on('set_file_favorite', 1)
    const f = { id: 1, culling_flag: 0, is_favorite: false } as AFile
    const culled: number[] = []
    const { d, reported } = deps({ cullingChanged: (_id, flag) => culled.push(flag) })
    await markFile(d, f, 'culling', 7, false)
    await markFile(d, f, 'favorite', 'toggle', false)
    expect(culled).toEqual([2])
    expect(reported).toEqual([[1, { culling_flag: 2 }], [1, { is_favorite: true }]])
  })

  it('a rotation turns every pane of the file and stores the total', async () => {
    mock.on('set_file_rotate', 1)
    const f = { id: 1, rotate: 270 } as AFile
    const twin = { id: 1, rotate: 270 } as AFile
    const { d, reported } = deps({ records: [f, twin] })
    await rotateFile(d, f, 90)
    expect([f.rotate, twin.rotate]).toEqual([360, 360])
    expect(mock.callsOf('set_file_rotate')).toEqual([{ fileId: 1, rotate: 0 }])
    expect(reported).toEqual([[1, { rotate: 360 }]])
  })
})

describe('viewer window keys', () => {
  const key = (k: Partial<KeyboardEvent>, c: { split?: number; slideShow?: boolean; inText?: boolean } = {}) =>
    viewerWindowKey({ key: '', code: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...k } as any, { split: 1, slideShow: false, inText: false, ...c }, 'linux')

  it.each([
    [{ key: 'F11' }, { kind: 'fullscreen' }],
    [{ key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true }, { kind: 'copyPath' }],
    [{ key: 'c', code: 'KeyC', ctrlKey: true }, { kind: 'copy' }],
    [{ key: '3', code: 'Digit3' }, { kind: 'rating', value: 3, moveOn: false }],
    [{ key: '#', code: 'Digit3', shiftKey: true }, { kind: 'rating', value: 3, moveOn: true }],
    [{ key: 'x', code: 'KeyX' }, { kind: 'culling', value: 2, moveOn: false }],
    [{ key: 'B', code: 'KeyB', shiftKey: true }, { kind: 'cycleBackground' }],
    [{ key: 'a', code: 'KeyA', altKey: true }, { kind: 'toggleAfAreas' }],
    [{ key: 'f', code: 'KeyF' }, { kind: 'favorite', moveOn: false }],
    [{ key: 't', code: 'KeyT' }, { kind: 'tag' }],
    [{ key: 'm', code: 'KeyM' }, { kind: 'editMetadata' }],
    [{ key: 'b', code: 'KeyB' }, { kind: 'collections' }],
    [{ key: 'r', code: 'KeyR', altKey: true }, { kind: 'cycleRawPreview' }],
    [{ key: 'r', code: 'KeyR' }, { kind: 'rotate', delta: 90 }],
    [{ key: 'R', code: 'KeyR', shiftKey: true }, { kind: 'rotate', delta: -90 }],
    [{ key: 'Tab' }, { kind: 'togglePane' }],
    [{ key: 'ArrowLeft' }, { kind: 'previous' }],
    [{ key: 'ArrowRight' }, { kind: 'next' }],
    [{ key: 'Home' }, { kind: 'first' }],
    [{ key: 'End' }, { kind: 'last' }],
    [{ key: '=' }, { kind: 'zoomIn' }],
    [{ key: 'ArrowUp' }, { kind: 'zoomIn' }],
    [{ key: '-' }, { kind: 'zoomOut' }],
    [{ key: 'ArrowDown' }, { kind: 'zoomOut' }],
    [{ key: 'z', code: 'KeyZ' }, { kind: 'zoomFit' }],
    [{ key: 'Escape' }, { kind: 'close' }],
  ])('one pane: %o is %o', (k, want) => expect(key(k)).toEqual(want))

  it('Tab and Shift+Tab cycle panes in a split; Ctrl+Tab is not theirs', () => {
    expect(key({ key: 'Tab' }, { split: 2 })).toEqual({ kind: 'cyclePane', backward: false })
    expect(key({ key: 'Tab', shiftKey: true }, { split: 4 })).toEqual({ kind: 'cyclePane', backward: true })
    expect(key({ key: 'Tab', ctrlKey: true }, { split: 4 })).toBeNull()
  })

  it('a slide show passes only close and the background keys', () => {
    expect(key({ key: 'Escape' }, { slideShow: true })).toEqual({ kind: 'close' })
    expect(key({ key: 'B', code: 'KeyB', shiftKey: true }, { slideShow: true })).toEqual({ kind: 'cycleBackground' })
    for (const k of [{ key: 'ArrowRight' }, { key: '3', code: 'Digit3' }, { key: 'r', code: 'KeyR' }]) expect(key(k, { slideShow: true })).toEqual({ kind: 'none' })
    // Full screen stays reachable during a show.
    expect(key({ key: 'F11' }, { slideShow: true })).toEqual({ kind: 'fullscreen' })
  })

  it('a text field keeps full screen, copy, copy path, AF areas and RAW preview keys', () => {
    for (const k of [{ key: 'F11' }, { key: 'c', code: 'KeyC', ctrlKey: true }, { key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true }, { key: 'a', code: 'KeyA', altKey: true }, { key: 'r', code: 'KeyR', altKey: true }]) {
      expect(String(key(k, { inText: true })?.kind), JSON.stringify(k)).not.toMatch(/fullscreen|copy|toggleAfAreas|cycleRawPreview/)
    }
  })
})

describe('viewer slide show', () => {
  const show = (o: { video?: boolean; count?: number } = {}) => {
    let index = 0
    const went: number[] = []
    const s = new ViewerSlideShow({
      index: () => index, count: () => o.count ?? 3, showsVideo: () => !!o.video, go: (i) => {
        went.push(i)
        index = i
      }, ended: () => undefined,
    }, 0)
    return { s, went, at: (i: number) => (index = i) }
  }

  it.each([[0, 1000], [1, 3000], [2, 5000], [3, 10000], [4, 15000], [5, 30000]])('interval index %i waits %i ms', (i, ms) => {
    vi.useFakeTimers()
    const { s, went } = show()
    s.setIntervalIndex(i)
    s.toggle()
    vi.advanceTimersByTime(ms - 1)
    expect(went).toEqual([])
    vi.advanceTimersByTime(1)
    expect(went).toEqual([1])
  })

  it('wraps after the last file and restarts its wait on a new interval', () => {
    vi.useFakeTimers()
    const { s, went, at } = show()
    at(2)
    s.toggle()
    vi.advanceTimersByTime(800)
    s.setIntervalIndex(0)
    vi.advanceTimersByTime(800)
    expect(went).toEqual([])
    vi.advanceTimersByTime(200)
    expect(went).toEqual([0])
  })

  it('a video holds the show until it ends; its error view moves it on after the interval', () => {
    vi.useFakeTimers()
    const { s, went } = show({ video: true })
    s.toggle()
    vi.advanceTimersByTime(60000)
    expect(went).toEqual([])
    s.videoFailed()
    vi.advanceTimersByTime(999)
    expect(went).toEqual([])
    vi.advanceTimersByTime(1)
    expect(went).toEqual([1])
    s.shown()
    vi.advanceTimersByTime(60000)
    expect(went).toEqual([1])
    s.videoEnded()
    expect(went).toEqual([1, 2])
  })
})

describe('viewer window, main side', () => {
  let mock: MockHost
  let open: string[]
  beforeEach(() => {
    setActivePinia(createPinia())
    open = ['main']
    mock = createMockHost({
      commands: {
        ...windowCommands(open),
        check_file_exists: true,
      },
    })
    setBridge(mock.bridge)
    markViewerClosed()
  })

  const file = (id: number, type = 1): AFile => ({ id, file_type: type, file_path: `/p/${id}.jpg`, name: `${id}.jpg` }) as AFile
  const deps = (list: (AFile | null)[], o: Partial<ViewerMainDeps> = {}): ViewerMainDeps => ({
    focused: () => 0, count: () => list.length, fileAt: (i) => list[i] ?? null, load: async (i) => list[i] ?? null, setFocus: () => undefined,
    selectedFiles: async () => [], changed: () => undefined, recordsOf: (id) => list.filter((f): f is AFile => f?.id === id), listed: (id) => list.some((f) => f?.id === id), ...o,
  })
  const updates = () => mock.emitted.filter((e) => e.event === 'update-img').map((e) => e.payload as any)
  const query = () => new URLSearchParams(mock.callsOf('plugin:webview|create_webview_window').map((a: any) => a.options.url)[0].split('?')[1])

  it('opens the focused file with its query, and moves an open window with "update-img"', async () => {
    const list = [file(1), file(2), file(3, 2)]
    const m = createViewerMain(deps(list, { focused: () => 1 }))
    await m.open()
    const q = query()
    expect(Object.fromEntries(q)).toEqual({
      fileId: '2', fileIndex: '1', fileCount: '3', rightFileId: '0', rightFileIndex: '-1', forceSplitCount: '0', compareFileCount: '0', compareMode: '0',
    })
    expect(isViewerOpen()).toBe(true)
    await m.open()
    expect(updates()).toEqual([expect.objectContaining({
      fileId: 2, fileIndex: 1, fileCount: 3, pane: 'left', resetSplit: true, compareMode: false, nextFilePath: '', file: list[1], nextFile: list[2],
    })])
  })

  it('compares two images and a video in two panes with the two', async () => {
    const list = [file(1), file(2, 2), file(3, 3)]
    const m = createViewerMain(deps(list, { selectedFiles: async () => list }))
    expect(await m.compareSelected()).toBe(true)
    expect(Object.fromEntries(query())).toMatchObject({ fileId: '1', rightFileId: '3', forceSplitCount: '2', compareMode: '1', compareFileCount: '2', fileCount: '2' })
    // Its own list answers the viewer's requests.
    await m.onMessage({ message: 'request-file-at-index', index: 1, pane: 'right' })
    expect(updates().at(-1)).toMatchObject({ fileId: 3, fileIndex: 1, pane: 'right', compareMode: true, compareFileCount: 2 })
    expect(await createViewerMain(deps(list, { selectedFiles: async () => [list[0], list[1]] })).compareSelected()).toBe(false)
  })

  it('compares a list given by the duplicates pane: its pictures, four panes for three', async () => {
    const given = [file(7), file(8, 2), file(9, 3), file(10)]
    const m = createViewerMain(deps([], {}))
    expect(await m.compareFiles([given[0], given[1]])).toBe(false)
    expect(await m.compareFiles(given)).toBe(true)
    expect(Object.fromEntries(query())).toMatchObject({ fileId: '7', rightFileId: '9', forceSplitCount: '4', compareMode: '1', compareFileCount: '3' })
  })

  it('loads an unloaded slot before it answers, and moves the main focus for the left pane', async () => {
    const list: (AFile | null)[] = new Array(100000).fill(null)
    const loaded: number[] = []
    const focus: number[] = []
    const m = createViewerMain(deps(list, {
      load: async (i) => {
        loaded.push(i)
        list[i] = file(i + 1)
        return list[i]
      },
      setFocus: (i) => focus.push(i),
    }))
    await m.onMessage({ message: 'request-file-at-index', index: 99999, pane: 'left' })
    expect(loaded).toEqual([99999])
    expect(focus).toEqual([99999])
    expect(updates().at(-1)).toMatchObject({ fileId: 100000, fileIndex: 99999, fileCount: 100000, pane: 'left' })
    await m.onMessage({ message: 'request-file-at-index', index: 100000, pane: 'right' })
    expect(updates().at(-1)).toMatchObject({ fileId: 0, fileIndex: -1, pane: 'right' })
  })

  it('counts the files of a grouped list, not its header rows, both ways', async () => {
    // Rows: header, 1, 2, 3, header, 4, 5.
    const rows: (AFile | null)[] = [null, file(1), file(2), file(3), null, file(4), file(5)]
    const focus: number[] = []
    const m = createViewerMain(deps(rows, { focused: () => 5, setFocus: (i) => focus.push(i), headerRows: () => [0, 4] }))
    await m.open()
    expect(Object.fromEntries(query())).toMatchObject({ fileId: '4', fileIndex: '3', fileCount: '5' })
    await m.onMessage({ message: 'request-file-at-index', index: 2, pane: 'left' })
    expect(focus).toEqual([3])
    expect(updates().at(-1)).toMatchObject({ fileId: 3, fileIndex: 2, fileCount: 5, nextFilePath: '/p/4.jpg' })
    await m.onMessage({ message: 'request-file-at-index', index: 4, pane: 'left' })
    expect(updates().at(-1)).toMatchObject({ fileId: 5, fileIndex: 4 })
    await m.onMessage({ message: 'request-file-at-index', index: 5, pane: 'left' })
    expect(updates().at(-1)).toMatchObject({ fileId: 0, fileIndex: -1 })
  })

  it.each([
    [[], [0, 1, 2], [0, 1, 2]],
    [[0], [0, 1, 2], [1, 2, 3]],
    [[0, 2, 3], [0, 1, 2], [1, 4, 5]],
  ])('with headers at %j the files %j sit at rows %j and map back', (headers, files, rows) => {
    expect(files.map((k) => rowOfFile(headers, k))).toEqual(rows)
    expect(rows.map((r) => fileOfRow(headers, r))).toEqual(files)
  })

  it('merges a reported change, lays out again for a new shape, and emits the culling event', async () => {
    const f = { ...file(1), width: 400, height: 300, rotate: 0 } as AFile
    const changed: boolean[] = []
    const m = createViewerMain(deps([f], { changed: (l) => changed.push(l) }))
    await m.onMessage({ message: 'update-file-meta', fileId: 1, changes: { rating: 4 } })
    await m.onMessage({ message: 'update-file-meta', fileId: 1, changes: { rotate: 90 } })
    await m.onMessage({ message: 'update-file-meta', fileId: 1, changes: { culling_flag: 1 } })
    expect([f.rating, f.rotate, f.culling_flag]).toEqual([4, 90, 1])
    expect(changed).toEqual([false, true, false])
    expect(mock.emitted.find((e) => e.event === 'culling-status-updated')?.payload).toEqual({ fileIds: [1], cullingFlag: 1 })
  })

  it('tells an open viewer which shown files a delete took, with the new count', async () => {
    const list = [file(1), file(2), file(3)]
    const m = createViewerMain(deps(list, { focused: () => 1 }))
    await m.open()
    list.splice(1, 1)
    await m.listShrank()
    expect(mock.emitted.find((e) => e.event === 'files-deleted')?.payload).toEqual({ fileIds: [2], fileCount: 2, compareFileCount: undefined })
  })
})
