// @vitest-environment happy-dom
// The content view: the query of each view, paging, the thumbnail loader, the grid's geometry and
// the scroll bar, and the list against the mock host.
import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defaultLibraryState } from '../src/stores/library'
import { ThumbDataUrlCache } from '../src/media/thumbCache'
import { calendarRange, resolveView, type ViewInputs } from '../src/content/viewQuery'
import { effectiveGroupBy, ordinaryQuery, SortType, GroupBy } from '../src/content/queryParams'
import { chunkSizeFor, Pager, placeholders, prefetchCountFor } from '../src/content/paging'
import { ThumbLoader } from '../src/content/thumbLoader'
import { boxLayout, GridStyle, GROUP_HEADER_HEIGHT, groupedLayout, gridSizeFor, nextBoxIndex, rowGeometry, sizePositionFor } from '../src/content/gridLayout'
import { groupLabel } from '../src/content/grouping'
import { positionAt, thumbHeight, thumbTop } from '../src/content/scrollBar'
import type { MockHost } from './mock-host'
import { file, freshMockHost, mountContentList, settle, wait } from './contentFixture'

const host = freshMockHost()
let mock: MockHost
beforeEach(() => {
  mock = host()
})

const t = (k: string) => k
const settings = { search: { fileType: 0, sortType: 0, sortOrder: 0, favoritesOnly: false, groupBy: 0 }, settings: { calendarSort: 0, folderSort: 0, locationSort: 0, cameraSort: 0 } }

function inputs(sidebarIndex: number, patch: (s: ReturnType<typeof defaultLibraryState>) => void, showSubfolderFiles = true): ViewInputs {
  const state = defaultLibraryState()
  patch(state)
  return { sidebarIndex, pane: 'main', state, showSubfolderFiles }
}

describe('the query of each view', () => {
  beforeEach(() => {
    mock.on('get_album', { id: 7, path: '/p/trips', name: 'Trips' })
    mock.on('check_album_accessibility', true)
    mock.on('is_directory_accessible', true)
    mock.on('get_folder_search_excluded', false)
  })

  it.each([
    ['favorites', 0, (s: any) => (s.library.item = 'favorites'), { isFavorite: true }, ['favorite.files']],
    ['on this day', 0, (s: any) => (s.library.item = 'on-this-day'), { startDate: -1, endDate: -1, calendarSort: 1 }, ['library.on_this_day']],
    ['rated', 0, (s: any) => ((s.library.item = 'ratings'), (s.rating.item = -2)), { rating: -2 }, ['rating.title', 'rating.rated']],
    ['rejected', 0, (s: any) => ((s.library.item = 'culling'), (s.culling.item = 'reject')), { cullingFlag: 2 }, ['culling.title', 'culling.rejected']],
    ['album root', 1, (s: any) => ((s.album.id = 7), (s.album.selected = true)), { searchAllSubfolders: '/p/trips' }, ['Trips']],
  ])('%s', async (_name, view, patch, own, title) => {
    const v = await resolveView(inputs(view, patch), t)
    expect(v.kind).toBe('query')
    if (v.kind !== 'query') return
    expect(v.own).toEqual(own)
    expect(v.title).toEqual(title)
  })

  it('a folder with subfolder files off lists only that folder, titled below its album', async () => {
    const v = await resolveView(inputs(1, (s) => ((s.album.id = 7), (s.album.folderPath = '/p/trips/2024/rome')), false), t)
    expect(v).toMatchObject({ kind: 'query', own: { searchFolder: '/p/trips/2024/rome' }, title: ['Trips', '2024', 'rome'] })
  })

  it('a whole year runs from local midnight to local midnight', () => {
    process.env.TZ = 'Europe/Berlin'
    expect(calendarRange(2024, -1, -1)).toEqual([Date.UTC(2023, 11, 31, 23) / 1000, Date.UTC(2024, 11, 31, 23) / 1000])
  })

  it('fills the toolbar settings around the view and never groups a random sort', () => {
    const p = ordinaryQuery({ rating: 3 }, { ...settings, search: { ...settings.search, fileType: 5, favoritesOnly: true } }, { seed: 42, groupBy: 0, favoritesAllowed: true })
    expect(p).toMatchObject({ rating: 3, searchFileType: 5, isFavorite: true, randomSeed: 42, cullingFlag: -1 })
    const o = { sortType: SortType.RANDOM, filmstrip: false, temporaryMode: false, liveScan: false, source: 'query' }
    expect(effectiveGroupBy(GroupBy.MONTH, o)).toBe(GroupBy.NONE)
    expect(effectiveGroupBy(GroupBy.MONTH, { ...o, sortType: 0 })).toBe(GroupBy.MONTH)
  })
})

describe('paging', () => {
  function pager(total: number, chunkCalls: [number, number][], fail = new Set<number>()) {
    const slots = placeholders(total)
    return new Pager(slots, {
      request: 1,
      selectionChunkSize: 200,
      fetch: async (offset, limit) => {
        chunkCalls.push([offset, limit])
        if (fail.has(offset)) return null
        return Array.from({ length: limit }, (_, k) => ({ id: offset + k + 1 }))
      },
      onFill: () => undefined,
    })
  }

  it.each([
    [null, 32, 40],
    [40, 40, 40],
    [300, 200, 120],
  ])('%s items per page → chunks of %i, prefetch %i', (perPage, chunk, prefetch) => {
    expect(chunkSizeFor(perPage, 200)).toBe(chunk)
    expect(prefetchCountFor(perPage)).toBe(prefetch)
  })

  it('a long list waits as one shared placeholder; a chunk fills its own slots only', async () => {
    const slots = placeholders(100_000)
    expect(new Set(slots).size).toBe(1)
    expect(Object.isFrozen(slots[0])).toBe(true)
    const p = new Pager(slots, {
      request: 1, selectionChunkSize: 200, onFill: () => undefined,
      fetch: async (offset, limit) => Array.from({ length: limit }, (_, k) => ({ id: offset + k + 1 })),
    })
    await p.loadRange(50_000, 50_010, 40)
    expect(slots.slice(49_999, 50_041).map((s) => (s.isPlaceholder ? null : s.id))).toEqual([null, ...Array.from({ length: 40 }, (_, k) => 50_001 + k), null])
    expect(slots[0]).toBe(slots[99_999])
  })

  it('the visible chunks first, then the next one, nothing before the start', async () => {
    const calls: [number, number][] = []
    await pager(10000, calls).showRange(0, 39, 40, () => undefined)
    expect(calls).toEqual([[0, 40], [40, 40]])
  })

  it('in the middle: the visible chunk, the one after, then the one before', async () => {
    const calls: [number, number][] = []
    await pager(10000, calls).showRange(400, 439, 40, () => undefined)
    expect(calls).toEqual([[400, 40], [440, 40], [360, 40]])
  })

  it('a failed chunk is logged and asked again when it is next visible; a loaded one never', async () => {
    const calls: [number, number][] = []
    const fail = new Set([0])
    const p = pager(100, calls, fail)
    await p.loadRange(0, 39, 40)
    expect(console.error).toHaveBeenCalledWith('Error fetching chunk 1:0:40:', expect.anything())
    fail.clear()
    await p.loadRange(0, 39, 40)
    await p.loadRange(0, 39, 40)
    expect(calls).toEqual([[0, 40], [0, 40]])
  })
})

describe('thumbnail loader', () => {
  function setup(answer: (ids: number[]) => Promise<unknown[]>) {
    const inFlight: number[][] = []
    let most = 0
    const results = new Map<number, string | null>()
    const loader = new ThumbLoader({
      cache: new ThumbDataUrlCache(),
      fetch: async (ids) => {
        inFlight.push(ids)
        most = Math.max(most, loader.runningBatches)
        return answer(ids)
      },
      onResult: (id, url) => results.set(id, url),
    })
    return { loader, inFlight, results, most: () => most }
  }
  const req = (ids: number[], priority: 0 | 1) => ids.map((fileId) => ({ fileId, priority, cacheKey: `k${fileId}` }))
  const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i)

  it('runs at most 4 batches of at most 4 files, visible ones first', async () => {
    const s = setup(async (ids) => ids.map((id) => ({ file_id: id, error_code: 0, thumb_data_base64: 'iVBORw0KGgo' })))
    s.loader.want([...req(range(41, 48), 1), ...req(range(1, 40), 0)], 512)
    expect(s.inFlight).toHaveLength(4)
    await flushPromises()
    await flushPromises()
    expect(s.most()).toBeLessThanOrEqual(4)
    expect(s.inFlight.every((b) => b.length <= 4)).toBe(true)
    const order = s.inFlight.flat()
    expect(order.indexOf(41)).toBeGreaterThan(order.indexOf(40))
    expect(s.results.get(1)).toMatch(/^data:image\/png;base64,/)
  })

  it('a file without thumbnail is not asked again; a failed batch is; a new generation drops what waits', async () => {
    let reject = true
    const s = setup(async (ids) => {
      if (reject && ids.includes(9)) throw new Error('busy')
      return ids.map((id) => ({ file_id: id, error_code: id === 5 ? 1 : 2 }))
    })
    s.loader.want(req([5], 0), 512)
    await flushPromises()
    s.loader.want(req([5], 0), 512)
    expect(s.inFlight).toEqual([[5]])
    s.loader.want(req([9], 0), 512)
    await flushPromises()
    reject = false
    s.loader.want(req([9], 0), 512)
    expect(s.inFlight).toEqual([[5], [9], [9]])
    s.loader.want(req(range(20, 40), 0), 512)
    s.loader.bump()
    expect(s.loader.waiting).toBe(0)
  })
})

describe('thumbnail loader while a thumbnail is being made', () => {
  it('a file answered without a thumbnail is asked again once it left the range and came back, or was announced ready', async () => {
    const asked: number[][] = []
    const loader = new ThumbLoader({
      cache: new ThumbDataUrlCache(),
      fetch: async (ids) => {
        asked.push(ids)
        return ids.map(() => null)
      },
      onResult: () => undefined,
    })
    const want = (ids: number[]) => loader.want(ids.map((fileId) => ({ fileId, priority: 0 as const, cacheKey: `n${fileId}` })), 512)
    want([1, 2])
    await flushPromises()
    // The range moves while 1 and 2 stay in it: neither is asked again.
    want([1, 2, 3])
    await flushPromises()
    expect(asked).toEqual([[1, 2], [3]])
    // 1 leaves and comes back; 2 is announced ready.
    want([2, 3])
    loader.forget([2])
    want([1, 2, 3])
    await flushPromises()
    expect(asked.slice(2).flat().sort()).toEqual([1, 2])
  })
})

describe('grid geometry', () => {
  it.each([
    // width, size → columns, slot width: 7 cards of 140 fit in 1000 px and share the 20 px left
    [980, 120, 7, 140],
    [1000, 120, 7, 1000 / 7],
    [1119, 120, 7, 1119 / 7],
    [1120, 120, 8, 140],
    [100, 120, 1, 140],
  ])('cards at %i px wide and size %i: %i to a row, each slot %f wide, no band left at the right', (width, size, columns, tileWidth) => {
    const g = rowGeometry(GridStyle.CARDS, width, size, { primary: true, secondary: true })
    expect(g).toEqual({ columns, tileWidth, rowHeight: 174 })
    if (width >= size + 20) expect(g.columns * g.tileWidth).toBeCloseTo(width, 6)
  })

  it.each([
    // scale, labels → row height: the picture's box stays, the label lines (rem) grow
    [1, true, true, 174],
    [1.2, true, true, 120 + 20 + 22 * 1.2 - 4 + 16 * 1.2],
    [1.2, true, false, 120 + 20 + 22 * 1.2 - 4],
    [0.8, false, true, 120 + 20 + 16 * 0.8],
    [1.2, false, false, 140],
  ])('at interface scale %f (labels %s, %s) a row of cards is %f high', (scale, primary, secondary, rowHeight) => {
    expect(rowGeometry(GridStyle.CARDS, 1000, 120, { primary, secondary }, scale).rowHeight).toBe(Math.ceil(rowHeight))
  })

  it.each([
    [512, 240],
    [256, 120],
    [1024, 480],
  ])('slider 50 at thumbnail size %i → %i px', (size, px) => {
    expect(gridSizeFor(size, 0.5)).toBe(px)
  })

  it('a stored size is clamped to the profile', () => {
    expect(sizePositionFor(512, 400)).toBe(1)
  })

  it('masonry 500 / 200 makes 2 columns of 250; justified rows follow the closer height', () => {
    const m = boxLayout(GridStyle.MASONRY, [{ width: 100, height: 100 }, { width: 100, height: 100 }], 500, 200)
    expect(m.boxes.map((b) => [b.x, b.width])).toEqual([[0, 250], [250, 250]])
    // Four of ratio 1.5, 600 wide, target 120: a row of three at 133.3, the fourth alone at 120.
    const j = boxLayout(GridStyle.JUSTIFIED, Array(4).fill({ width: 150, height: 100 }), 600, 120)
    expect(j.boxes.map((b) => Math.round(b.height * 10) / 10)).toEqual([133.3, 133.3, 133.3, 120])
  })

  it('down from B goes to the tile below whose centre is nearest', () => {
    const boxes = [
      { x: 0, y: 0, width: 200, height: 100 }, { x: 200, y: 0, width: 300, height: 100 }, { x: 500, y: 0, width: 100, height: 100 },
      { x: 0, y: 100, width: 350, height: 100 }, { x: 350, y: 100, width: 250, height: 100 },
    ]
    expect(nextBoxIndex(boxes, 1, 'down')).toBe(4)
    expect(nextBoxIndex(boxes, 3, 'up')).toBe(0)
    expect(nextBoxIndex(boxes, 0, 'up')).toBe(0)
  })
})

describe('scroll bar', () => {
  it('10,000 files, 40 a page, 600 px track: a 30 px thumb; the middle of the free track is 4980', () => {
    expect(thumbHeight(600, 10000, 40)).toBe(30)
    expect(positionAt(600, 10000, 40, 285)).toBe(4980)
  })

  it('a list that fits on one page keeps the whole track as thumb at 0', () => {
    expect(thumbHeight(600, 30, 40)).toBe(600)
    expect(thumbTop(600, 30, 40, 12)).toBe(0)
    expect(positionAt(600, 30, 40, 300)).toBe(0)
  })
})

describe('the list on the mock host', () => {
  async function mountContent(count = 100, files?: (a: any) => unknown[]) {
    mock.on('get_file_info', (a: any) => file(a.fileId, { size: 20 }))
    return mountContentList(mock, count, files)
  }

  it('one seed for every query of a reload, a new one for the next reload', async () => {
    const { library } = await mountContent()
    const seeds = () =>
      mock.calls.filter((c) => c.cmd === 'get_query_count_and_sum' || c.cmd === 'get_query_files').map((c: any) => c.args.params.randomSeed)
    const first = new Set(seeds())
    expect(first.size).toBe(1)
    const before = seeds().length
    library.library.activateTick++
    await settle()
    const next = seeds().slice(before)
    expect(new Set(next).size).toBe(1)
    expect(next[0]).not.toBe([...first][0])
  }, 20_000)

  it('the first page is asked before the placeholders are drawn and before the time line', async () => {
    // What the page showed of the list when its first page was asked: nothing of it yet.
    const shownWhenAsked: (string | undefined)[] = []
    await mountContent(500, (a: any) => {
      shownWhenAsked.push(([...document.querySelectorAll('[data-testid="content"]')].at(-1) as HTMLElement | undefined)?.dataset.total)
      return Array.from({ length: Math.max(0, Math.min(a.limit, 500 - a.offset)) }, (_, k) => file(a.offset + k + 1))
    })
    const order = mock.calls.map((c) => c.cmd).filter((c) => c === 'get_query_files' || c === 'get_query_time_line')
    expect(order[0]).toBe('get_query_files')
    expect(shownWhenAsked[0]).toBe('0')
    expect(shownWhenAsked.at(-1)).toBe('500')
  })

  it('the time line is asked once the first page is in, and only then', async () => {
    let release = () => {}
    const held = new Promise<void>((r) => (release = r))
    let pagesAsked = 0
    const page = (a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, 500 - a.offset)) }, (_, k) => file(a.offset + k + 1))
    await mountContent(500, (a: any) => (pagesAsked++ === 0 ? held.then(() => page(a)) : page(a)))
    expect(mock.callsOf('get_query_files').length).toBeGreaterThan(0)
    expect(mock.callsOf('get_query_time_line')).toHaveLength(0)
    release()
    await settle()
    expect(mock.callsOf('get_query_time_line')).toHaveLength(1)
  })

  it('a failed first page still asks for the time line', async () => {
    let pagesAsked = 0
    await mountContent(500, (a: any) => {
      if (pagesAsked++ === 0) throw 'no page'
      return Array.from({ length: Math.max(0, Math.min(a.limit, 500 - a.offset)) }, (_, k) => file(a.offset + k + 1))
    })
    expect(mock.callsOf('get_query_time_line')).toHaveLength(1)
  })

  it('a new list draws its first page before a slow count; the count adds the rest, a failed one empties it', async () => {
    const { w, library } = await mountContent()
    // What the grid is given: files and placeholders.
    const shown = () => w.findComponent({ name: 'GridView' }).props('files') as any[]
    const tiles = () => shown().filter((s) => !s.isPlaceholder).length
    const placeholders = () => shown().filter((s) => s.isPlaceholder).length
    const total = () => w.find('[data-testid="content"]').attributes('data-total')
    for (const answer of [[300, 3000], null]) {
      mock.calls.length = 0
      let release = () => {}
      const held = new Promise<void>((r) => (release = r))
      mock.on('get_query_count_and_sum', () => held.then(() => answer))
      mock.on('get_query_files', (a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, 300 - a.offset)) }, (_, k) => file(1000 + a.offset + k)))
      library.library.item = library.library.item === 'favorites' ? 'all-files' : 'favorites'
      await settle()
      // The page is in, the count is not: its tiles, and nothing past them.
      expect(tiles()).toBeGreaterThan(5)
      expect(shown()[0].id).toBe(1000)
      expect(placeholders()).toBe(0)
      expect(total()).toBe('0')
      release()
      await settle()
      if (answer) {
        expect(total()).toBe('300')
        expect(shown()).toHaveLength(300)
        expect(shown()[0].id).toBe(1000)
        expect(mock.callsOf('get_query_files').filter((c: any) => c.offset === 0)).toHaveLength(1)
      } else {
        expect(tiles()).toBe(0)
        expect(total()).toBe('0')
      }
    }
  })

  it('two quick switches make two queries, and the second one fills the list', async () => {
    const { w, library } = await mountContent()
    mock.calls.length = 0
    library.library.item = 'favorites'
    await flushPromises()
    await wait(5)
    library.library.item = 'all-files'
    library.rating.item = 3
    library.library.item = 'ratings'
    await settle()
    const counted = mock.callsOf('get_query_count_and_sum').map((a: any) => a.params)
    expect(counted.at(-1)).toMatchObject({ rating: 3 })
    expect(w.find('[data-testid="content"]').attributes('data-total')).toBe('100')
  })

  it('thumbnail notices: kept thumbnails are not asked again, invalidated ones are, a RAW pair follows its JPEG', async () => {
    await mountContent(3, (a: any) => (a.offset === 0 ? [file(1), file(2, { file_type: 3, media_subtype: 'raw_jpeg_pair', live_photo_video_id: 50 }), file(3)] : []))
    const asked = () => mock.callsOf('get_file_thumbs').flatMap((a: any) => a.files.map((f: any) => f.fileId))
    expect(asked().sort()).toEqual([1, 2, 3])
    mock.calls.length = 0
    mock.fire('thumbnail_ready', { library_id: 'L1', file_ids: [1], invalidate: false })
    await settle()
    expect(asked()).toEqual([])
    mock.fire('thumbnail_ready', { library_id: 'L1', file_ids: [1], invalidate: true, metadata_changed: false })
    await settle()
    expect(asked()).toEqual([1])
    mock.calls.length = 0
    mock.fire('thumbnail_ready', { library_id: 'L1', file_ids: [50], invalidate: true })
    await settle()
    expect(asked()).toEqual([2])
    expect(mock.callsOf('get_file_info')).toEqual([{ fileId: 2 }])
    mock.calls.length = 0
    mock.fire('thumbnail_ready', { library_id: 'OTHER', file_ids: [1], invalidate: true })
    await settle()
    expect(asked()).toEqual([])
  }, 20000)
})

describe('grouped lists', () => {
  it('headers are 40 px × scale and the items of each group start below its header', () => {
    const l = groupedLayout(GridStyle.CARDS, 5, [{ rowIndex: 0, count: 2 }, { rowIndex: 3, count: 1 }], () => ({}), 300, 120,
      { primary: false, secondary: false }, GROUP_HEADER_HEIGHT * 1.2)
    expect(l.boxes[0]).toEqual({ x: 0, y: 0, width: 300, height: 48 })
    expect(l.boxes[1]).toMatchObject({ x: 0, y: 48 })
    expect(l.boxes[2]).toMatchObject({ x: 150, y: 48 })
    expect(l.boxes[3]).toMatchObject({ y: 48 + 140, height: 48 })
    expect(l.boxes[4]).toMatchObject({ y: 48 + 140 + 48 })
  })

  const localMidnight = (y: number, m: number, d: number) => String(new Date(y, m, d).getTime() / 1000)
  const ctx = {
    t: (k: string) => k, fileTypeNames: ['All', 'Images', 'Videos', 'RAW Files'], otherName: 'Other', locale: 'en', onThisDay: false,
    albums: [{ path: '/p', name: 'Photos' }, { path: '/p/trips', name: 'Trips' }],
  }
  it.each([
    [GroupBy.FOLDER, '/p/trips/2024/rome', 'Trips > 2024 > rome'],
    [GroupBy.LOCATION, 'unknown-location', 'search.unknown_location'],
    [GroupBy.RATING, '3', 'rating.three_stars'],
    [GroupBy.RATING, '0', 'rating.unrated'],
    [GroupBy.FILE_TYPE, 'raw', 'RAW Files'],
    [GroupBy.CULLING, '2', 'culling.rejected'],
    // Date groups are named by the local midnight that starts them, in seconds since 1970.
    [GroupBy.DAY, localMidnight(2024, 0, 9), 'Tuesday, January 9, 2024'],
    [GroupBy.MONTH, localMidnight(2023, 10, 1), 'November 2023'],
    [GroupBy.YEAR, localMidnight(2019, 0, 1), '2019'],
    [GroupBy.MONTH, 'unknown-month', 'search.unknown_date'],
    [GroupBy.DAY, 'unknown-date', 'search.unknown_date'],
  ])('group %i label %s reads %s', (by, label, text) => {
    expect(groupLabel(by, label, ctx)).toBe(text)
  })

  it('on this day, a year group shows today in that year', () => {
    expect(groupLabel(GroupBy.YEAR, localMidnight(2019, 0, 1), { ...ctx, onThisDay: true, now: new Date(2025, 2, 7) })).toBe('March 7, 2019')
  })
})

/** The mock host of album 7, "Trips", shown in the album view. */
function tripsAlbumHost() {
  const mock = host()
  mock.on('get_album', { id: 7, path: '/p/trips', name: 'Trips' })
  mock.on('check_album_accessibility', true)
  mock.on('is_directory_accessible', true)
  mock.on('get_folder_search_excluded', false)
  mock.on('sync_album_folder_mtimes', { dirty_folder_count: 0, new_folder_count: 0, new_file_count: 0, updated_file_count: 0, deleted_file_count: 0, rename_count: 0, deleted_folder_count: 0, folder_path_migrations: [] })
  return mock
}

describe('scans', () => {
  it('the end of the shown album’s scan reloads its list 200 ms later; another album’s does not', async () => {
    const mock = tripsAlbumHost()
    const { library } = await mountContentList(mock, 5)
    const { useConfigStore } = await import('../src/stores/config')
    useConfigStore().main.sidebarIndex = 1
    Object.assign(library.album, { id: 7, selected: true })
    await settle()
    const counts = () => mock.callsOf('get_query_count_and_sum').length
    const before = counts()
    mock.fire('index_finished', { album_id: 8, library_id: 'L1' })
    await settle()
    expect(counts()).toBe(before)
    mock.fire('index_finished', { album_id: 7, library_id: 'L1' })
    await settle()
    expect(counts()).toBe(before + 1)
  }, 20000)
})

describe('album edits', () => {
  it('renaming the shown album renames the title without reading the list again; another album leaves it', async () => {
    const mock = tripsAlbumHost()
    const { w, library } = await mountContentList(mock, 5)
    const { useConfigStore } = await import('../src/stores/config')
    useConfigStore().main.sidebarIndex = 1
    Object.assign(library.album, { id: 7, folderPath: '/p/trips/2024', selected: false })
    await settle()
    const titleText = () => w.get('[data-testid="content-title"]').text()
    expect(titleText()).toContain('Trips')
    const counts = mock.callsOf('get_query_count_and_sum').length
    mock.fire('album-updated', { albumId: 8, name: 'Other', filtersChanged: false })
    await settle()
    expect(titleText()).toContain('Trips')
    mock.fire('album-updated', { albumId: 7, name: 'Italy 2024', filtersChanged: false })
    await settle()
    expect(titleText()).toContain('Italy 2024')
    expect(titleText()).toContain('2024')
    expect(titleText()).not.toContain('Trips')
    expect(mock.callsOf('get_query_count_and_sum').length).toBe(counts)
    w.unmount()
  }, 20000)
})

describe('RAW pair grouping', () => {
  const reconciles = () => mock.callsOf('reconcile_raw_jpeg_pairs')
  it.each([
    ['made before the store reads the library', true],
    ['made after it', false],
  ])('the library a view first opens on is listed once and not paired again: view %s', async (_name, viewFirst) => {
    mock.on('reconcile_raw_jpeg_pairs', null)
    const { w } = await mountContentList(mock, 5, undefined, 0, viewFirst)
    expect([reconciles(), mock.callsOf('get_query_count_and_sum').length]).toEqual([[], 1])
    w.unmount()
  }, 20000)

  it('a switch to another library and a change of the setting pair again, each followed by a reload', async () => {
    mock.on('reconcile_raw_jpeg_pairs', null)
    const { w, library } = await mountContentList(mock, 5, undefined, 0, true)
    const { useConfigStore } = await import('../src/stores/config')
    useConfigStore().settings.groupRawJpegPairs = true
    await settle()
    expect(reconciles()).toEqual([{ libraryId: 'L1', enabled: true }])
    const counts = mock.callsOf('get_query_count_and_sum').length
    mock.on('get_app_config', { current_library_id: 'L2', last_selected_item_index: 0 })
    await library.reload()
    await settle()
    expect(reconciles()).toEqual([{ libraryId: 'L1', enabled: true }, { libraryId: 'L2', enabled: true }])
    expect(mock.callsOf('get_query_count_and_sum').length).toBeGreaterThan(counts)
    w.unmount()
  }, 20000)
})
