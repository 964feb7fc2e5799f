// @vitest-environment happy-dom
// The map's clustering, places and tiles, and the calendar's arrangement, heat and selection.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { buildLevels, clustersInView, countBadge, createClusterer, project, spacingFor, MAX_LATITUDE, type MapPoint } from '../src/map/cluster'
import { createClusterClient, startClusterWorkerAhead, type WorkerLike } from '../src/map/clusterClient'
import { aggregate, cellKey, loadPoints, queryBounds, resolveCluster, type MapFile } from '../src/map/points'
import { maskToken, repairMapTiles, tileSource, DEFAULT_MAP_TILES } from '../src/map/tiles'
import { arrangeDates, heatLevel, monthTotals, dayCountLabel, monthCountLabel, selectionExists, selectionForTab, thresholds } from '../src/calendar/calendar'
import Calendar from '../src/components/sidebar/Calendar.vue'
import { i18n } from '../src/i18n'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { SidebarView } from '../src/home/sidebar'
import { loadConfig } from '../src/settings/repair'
import { freshMockHost, settle } from './contentFixture'

const host = freshMockHost()
const point = (file_id: number, lat: number, lon: number, count = 1, rank = file_id): MapPoint => ({ file_id, lat, lon, count, rank })

/** A position `px` pixels east of (lat, lon) at zoom z. */
function eastBy(lat: number, lon: number, z: number, px: number): number {
  return lon + (px / (256 * 2 ** z)) * 360
}
const world = (z: number) => ({ min: { x: 0, y: 0 }, max: { x: 256 * 2 ** z, y: 256 * 2 ** z } })

describe('projection', () => {
  it.each([
    [0, 0, 0, 128, 128],
    [0, 180, 1, 512, 256],
    [0, -180, 1, 0, 256],
  ])('(%f, %f) at zoom %i is at (%f, %f)', (lat, lon, z, x, y) => {
    const p = project(lat, lon, z)
    expect(p.x).toBeCloseTo(x, 6)
    expect(p.y).toBeCloseTo(y, 6)
  })
  it('clamps latitudes to ±85.0511287798: the poles sit on the edges of the square world', () => {
    expect(project(89.9, 0, 0).y).toBeCloseTo(project(MAX_LATITUDE, 0, 0).y, 9)
    expect(project(MAX_LATITUDE, 0, 0).y).toBeCloseTo(0, 4)
    expect(project(-90, 0, 0).y).toBeCloseTo(256, 4)
  })
})

describe('clustering', () => {
  const spacing = spacingFor(64)
  it('spacing is three quarters of the marker size', () => expect([spacingFor(64), spacingFor(48), spacingFor(88)]).toEqual([48, 36, 66]))

  it.each([[30, 1], [60, 2]])('two files %i px apart at zoom 10 with marker 64 give %i markers', (px, markers) => {
    const lat = 41.9, lon = 12.5
    const levels = buildLevels([point(1, lat, lon), point(2, lat, eastBy(lat, lon, 10, px))], 19, spacing, 0.01)
    expect(clustersInView(levels, { zoom: 10, bounds: world(10), source: 'overview' })).toHaveLength(markers)
  })

  it('a cluster adds counts, keeps the lower rank as representative and grows its bounds', () => {
    const levels = buildLevels([point(1, 41.9, 12.5, 10, 7), point(2, 41.9001, 12.5001, 3, 2)], 19, spacing, 0.01)
    const [c] = clustersInView(levels, { zoom: 5, bounds: world(5), source: 'overview' })
    expect(c).toMatchObject({ count: 13, file_id: 2, rank: 2, pointIds: [1, 2] })
    expect(c.minLat).toBeCloseTo(41.89, 6)
    expect(c.maxLon).toBeCloseTo(12.5101, 6)
  })

  it('detail clusters carry file ids and the small padding', () => {
    const levels = buildLevels([point(5, 41.9, 12.5)], 19, spacing, 0.0001)
    const [c] = clustersInView(levels, { zoom: 15, bounds: world(15), source: 'details' })
    expect(c.fileIds).toEqual([5])
    expect(c.maxLat - c.minLat).toBeCloseTo(0.0002, 9)
  })

  it('files on either side of the 180° meridian cluster together, and a view past it sees them', () => {
    const levels = buildLevels([point(1, -17.8, 179.95), point(2, -17.8, -179.95)], 19, spacing, 0.01)
    const [c, ...rest] = clustersInView(levels, { zoom: 2, bounds: world(2), source: 'overview' })
    expect(rest).toEqual([])
    expect(c.count).toBe(2)
    // A view centred at 190° east: the cluster is given at the copy of the world in view.
    const size = 256 * 4
    const x = project(0, 190, 2).x
    const seen = clustersInView(levels, { zoom: 2, bounds: { min: { x: x - 100, y: 0 }, max: { x: x + 100, y: size } }, source: 'overview' })
    expect(seen).toHaveLength(1)
    expect(seen[0].lon).toBeGreaterThan(170)
  })

  it('answers only clusters within the viewport and 176 px', () => {
    const levels = buildLevels([point(1, 0, 0)], 19, spacing, 0.01)
    const p = project(0, 0, 8)
    const box = (dx: number) => ({ min: { x: p.x + dx, y: p.y - 10 }, max: { x: p.x + dx + 100, y: p.y + 10 } })
    expect(clustersInView(levels, { zoom: 8, bounds: box(170), source: 'overview' })).toHaveLength(1)
    expect(clustersInView(levels, { zoom: 8, bounds: box(180), source: 'overview' })).toHaveLength(0)
  })

  it.each([[999, '999'], [1000, '999+'], [1200, '999+'], [2, '2']])('badge of %i is %s', (n, label) => expect(countBadge(n)).toBe(label))

  it('the worker keeps the points of a version: later requests of that version send none', () => {
    const c = createClusterer()
    const base = { source: 'overview' as const, maxZoom: 19, zoom: 2, padding: 0.01, spacing, bounds: world(2) }
    expect(c.answer({ ...base, requestId: 1, version: 1, points: [point(1, 0, 0)] })).toMatchObject({ clusters: [{ file_id: 1 }] })
    expect(c.answer({ ...base, requestId: 2, version: 1 })).toMatchObject({ clusters: [{ file_id: 1 }] })
    expect(c.answer({ ...base, requestId: 3, version: 2 })).toHaveProperty('error')
  })
})

describe('the clustering client', () => {
  function fakeWorker() {
    const posted: any[] = []
    const w: WorkerLike & { posted: any[]; reply(i: number): void } = {
      posted, onmessage: null, onerror: null, terminate: () => undefined,
      postMessage: (m) => void posted.push(m),
      reply(i) {
        const m = posted[i]
        w.onmessage?.({ data: { requestId: m.requestId, clusters: [{ file_id: m.requestId }] } } as any)
      },
    }
    return w
  }
  const ask = (version: number) => ({ source: 'overview' as const, version, points: [point(1, 0, 0)], maxZoom: 19, zoom: 2, padding: 0.01, spacing: 48, bounds: world(2) })

  it('sends the points once per version and draws only the newest answer', () => {
    const w = fakeWorker()
    const drawn: unknown[] = []
    const client = createClusterClient((c) => drawn.push(c), () => w)
    client.request(ask(1))
    client.request(ask(1))
    client.request(ask(2))
    expect(w.posted.map((m) => !!m.points)).toEqual([true, false, true])
    w.reply(0)
    w.reply(1)
    expect(drawn).toEqual([])
    w.reply(2)
    expect(drawn).toEqual([[{ file_id: 3 }]])
  })

  it('logs a failed clustering and leaves the markers as they were', () => {
    const w = fakeWorker()
    const drawn: unknown[] = []
    const client = createClusterClient((c) => drawn.push(c), () => w)
    client.request(ask(1))
    w.onmessage?.({ data: { requestId: 1, error: 'boom' } } as any)
    expect(drawn).toEqual([])
    expect(console.error).toHaveBeenCalledWith('Photo clustering failed:', 'boom')
  })
})

describe('the worker started ahead', () => {
  it('is taken by the next map only, and one that failed to load is replaced', () => {
    const made: { terminated: boolean; onerror: ((e: any) => void) | null; posted: unknown[] }[] = []
    vi.stubGlobal('Worker', class {
      terminated = false
      onerror: ((e: any) => void) | null = null
      onmessage = null
      posted: unknown[] = []
      constructor() {
        made.push(this)
      }
      postMessage(m: unknown) {
        this.posted.push(m)
      }
      terminate() {
        this.terminated = true
      }
    })
    try {
      startClusterWorkerAhead()
      startClusterWorkerAhead()
      expect(made).toHaveLength(1)
      createClusterClient(() => undefined).request({ source: 'overview', version: 1, points: [point(1, 0, 0)], maxZoom: 19, zoom: 2, padding: 0.01, spacing: 48, bounds: world(2) })
      expect(made).toHaveLength(1)
      expect(made[0].posted).toHaveLength(1)
      createClusterClient(() => undefined)
      expect(made).toHaveLength(2)
      startClusterWorkerAhead()
      made[2].onerror?.({ message: 'no script' })
      createClusterClient(() => undefined)
      expect(made).toHaveLength(4)
      expect(made[2].terminated).toBe(true)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('places', () => {
  it.each([
    [41.90281, 12.49642, '4190:1250'],
    [-33.865, 151.209, '-3387:15121'],
    [0.005, -0.005, '1:-1'],
    [-0.004, 0.004, '0:0'],
  ])('the 0.01° key of (%f, %f) is %s', (lat, lon, key) => expect(cellKey(lat, lon)).toBe(key))

  it('aggregates files by cell: mean place, count, first file', () => {
    const f = (id: number, lat: number, lon: number): MapFile => ({ id, lat, lon, albumVisible: true, rank: id, size: 1 })
    expect(aggregate([f(3, 41.9001, 12.5), f(1, 41.9003, 12.5002), f(2, 48.85, 2.35)])).toEqual([
      { lat: 41.9002, lon: 12.5001, count: 2, file_id: 3, rank: 3 }, { lat: 48.85, lon: 2.35, count: 1, file_id: 2, rank: 2 },
    ].map((p) => expect.objectContaining({ ...p, lat: expect.closeTo(p.lat, 9), lon: expect.closeTo(p.lon, 9) })))
  })

  it.each([
    ['inside the world', [10, -20, 20, 30], { gpsMinLon: -20, gpsMaxLon: 30 }],
    ['longitude 190 wraps to −170', [10, 170, 20, 190], { gpsMinLon: 170, gpsMaxLon: -170 }],
    ['a view past −180', [10, -200, 20, -170], { gpsMinLon: 160, gpsMaxLon: -170 }],
    ['wider than the world', [-80, -300, 80, 200], { gpsMinLon: -180, gpsMaxLon: 180 }],
    ['an edge on the meridian', [0, 0, 1, 180], { gpsMinLon: 0, gpsMaxLon: 180 }],
  ])('bounds %s', (_n, [s, w, n, e], lon) => {
    expect(queryBounds(s, w, n, e)).toEqual({ gpsMinLat: s, gpsMaxLat: n, ...lon })
  })

  it('an ordinary query asks the back end for its points; a failure gives no map', async () => {
    host().on('get_gps_map_points', () => [{ rank: 1, lat: 41.9, lon: 12.5, count: 30, file_id: 9 }, { rank: 2, lat: 99, lon: 0, count: 1, file_id: 8 }])
    expect(await loadPoints({ kind: 'query', params: {} })).toEqual({ points: [{ rank: 1, lat: 41.9, lon: 12.5, count: 30, file_id: 9 }], files: null })
    host().on('get_gps_map_points', () => {
      throw new Error('database is locked')
    })
    expect(await loadPoints({ kind: 'query', params: {} })).toMatchObject({ points: [] })
  })

  it('a collection loads its files in chunks of 500, leaves out hidden albums and aggregates', async () => {
    const ids = Array.from({ length: 1001 }, (_, i) => i + 1)
    const chunks: number[] = []
    host().on('get_collection_query_file_ids', () => ids)
    host().on('get_files_by_ids', (a: any) => {
      chunks.push(a.fileIds.length)
      return a.fileIds.map((id: number) => ({ id, gps_latitude: id === 7 ? null : 10, gps_longitude: 20, album_visible: id !== 2 }))
    })
    const got = await loadPoints({ kind: 'collection', params: {}, collectionId: 4 })
    expect(chunks).toEqual([500, 500, 1])
    expect(got?.points).toEqual([{ lat: 10, lon: 20, count: 999, file_id: 1, rank: 1 }])
  })

  it('resolving an overview cluster reads its bounds in pages of 1,000 and keeps the files of its cells, representative first', async () => {
    const pages: number[] = []
    host().on('get_query_files', (a: any) => {
      pages.push(a.offset)
      expect(a.limit).toBe(1000)
      expect(a.params.randomSeed).toBe(77)
      const n = a.offset === 0 ? 1000 : 5
      return Array.from({ length: n }, (_, i) => ({ id: a.offset + i + 1, gps_latitude: i % 2 ? 41.9 : 41.95, gps_longitude: 12.5, size: 10, companion_size: 0 }))
    })
    const got = await resolveCluster({ kind: 'query', params: { randomSeed: 77 } }, null,
      { file_id: 4, minLat: 41.8, maxLat: 42, minLon: 12.4, maxLon: 12.6 }, new Set([cellKey(41.9, 12.5)]))
    expect(pages).toEqual([0, 1000])
    expect(got?.ids.slice(0, 3)).toEqual([4, 2, 6])
    expect(got?.ids).toHaveLength(502)
    expect(got?.size).toBe(5020)
  })
})

describe('tiles', () => {
  it('Tianditu with an empty token draws the global tiles', () => {
    expect(tileSource('tianditu', '', 0, null).layers[0].url).toBe(DEFAULT_MAP_TILES.osm)
  })
  it('Tianditu with a token asks its template with the layer, the GetTile parameters and the token', () => {
    const s = tileSource('tianditu', 'k&1', 0, { tianditu: 'http://127.0.0.1:9/t{s}/{layer}/wmts' })
    expect(s.layers.map((l) => l.url.split('?')[0])).toEqual(['http://127.0.0.1:9/t{s}/vec_w/wmts', 'http://127.0.0.1:9/t{s}/cva_w/wmts'])
    expect(s.layers[0].url).toContain('LAYER=vec&STYLE=default&TILEMATRIXSET=w&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}&FORMAT=tiles&tk=k%261')
    expect(maskToken(s.layers[0].url)).toMatch(/tk=\*\*\*$/)
  })
  it.each([
    ['not http', { osm: 'file:///tiles/{z}/{x}/{y}.png' }, 'osm'],
    ['without placeholders', { esri: 'https://example.org/tile.png' }, 'esri'],
    ['not a text', { tianditu: 5 }, 'tianditu'],
  ])('a stored template %s takes its default', (_n, stored, key) => {
    expect(repairMapTiles(stored)[key as 'osm']).toBe(DEFAULT_MAP_TILES[key as 'osm'])
  })
  it('the stored templates are repaired when the configuration loads', () => {
    const cfg = loadConfig(JSON.stringify({ settings: { mapTiles: { osm: 'javascript:alert(1)//{z}{x}{y}', esri: 'http://127.0.0.1:5/{z}/{y}/{x}' } } }))
    expect(cfg.settings.mapTiles).toEqual({ ...DEFAULT_MAP_TILES, esri: 'http://127.0.0.1:5/{z}/{y}/{x}' })
  })
})

describe('calendar data', () => {
  const pairs: [string, number][] = [['2024-03-02', 4], ['2023-12-31', 1], ['2024-03-01', 2], ['2024-00-10', 9], ['0000-01-01', 3], ['2024-01-05', 5]]
  it('arranges years, months and days, ignoring parts that are not positive', () => {
    expect(arrangeDates(pairs, 0)).toEqual([
      { year: 2023, total: 1, months: [{ month: 12, total: 1, days: [{ date: 31, count: 1 }] }] },
      { year: 2024, total: 11, months: [
        { month: 1, total: 5, days: [{ date: 5, count: 5 }] },
        { month: 3, total: 6, days: [{ date: 1, count: 2 }, { date: 2, count: 4 }] },
      ] },
    ])
  })
  it('an odd sort puts the newest year first and runs months and days backwards', () => {
    const y = arrangeDates(pairs, 1)
    expect(y.map((v) => v.year)).toEqual([2024, 2023])
    expect(y[0].months.map((m) => m.month)).toEqual([3, 1])
    expect(y[0].months[0].days.map((d) => d.date)).toEqual([2, 1])
  })
  it('month totals 5, 8, 20, 400 give thresholds 8, 20, 400 and levels 1 to 4', () => {
    const t = thresholds([400, 5, 20, 8])
    expect(t).toEqual([8, 20, 400])
    expect([5, 8, 20, 400, 0].map((n) => heatLevel(n, t, 'months'))).toEqual([1, 2, 3, 4, 0])
  })
  it.each([
    ['three distinct totals', [5, 50, 500]],
    ['four totals that do not rise strictly', [5, 5, 5, 500]],
  ])('%s fall back to the fixed thresholds', (_n, counts) => {
    expect(thresholds(counts)).toBeNull()
    expect([50, 500, 5000].map((n) => heatLevel(n, null, 'months'))).toEqual([1, 2, 4])
    expect([5, 50, 500].map((n) => heatLevel(n, null, 'days'))).toEqual([1, 2, 4])
  })
  it.each([[9999, '9999', '999+'], [10000, '9k+', '999+'], [999, '999', '999'], [1000, '1000', '999+']])('%i → month %s, day %s', (n, m, d) => {
    expect(monthCountLabel(n)).toBe(m)
    expect(dayCountLabel(n)).toBe(d)
  })
  it('selection rules: a missing day, a tab switch to months or to days', () => {
    const asc = arrangeDates(pairs, 0)
    const desc = arrangeDates(pairs, 1)
    expect(selectionExists(asc, { year: 2024, month: 3, date: 3 })).toBe(false)
    expect(selectionExists(asc, { year: 2024, month: 3, date: -1 })).toBe(true)
    expect(selectionForTab('months', { year: 2024, month: 3, date: 2 }, asc)).toEqual({ year: 2024, month: 3, date: -1 })
    expect(selectionForTab('days', { year: 2024, month: -1, date: -1 }, asc)).toEqual({ year: 2024, month: 1, date: -1 })
    expect(selectionForTab('days', { year: 2024, month: -1, date: -1 }, desc)).toEqual({ year: 2024, month: 3, date: -1 })
    expect(monthTotals(asc)).toEqual([1, 5, 6])
  })
})

describe('the calendar view', () => {
  async function mountCalendar() {
    const config = useConfigStore()
    const library = useLibraryStore()
    config.main.sidebarIndex = SidebarView.CALENDAR
    library.activePane = 'main'
    library._libraryId = 'lib'
    const w = mount(Calendar, { global: { plugins: [i18n] } })
    await settle()
    return { w, config, library }
  }

  it('lists the years with their totals and clears a chosen day that is gone after a load, not after a refresh', async () => {
    let answer: unknown = [['2024-05-01', 3], ['2025-01-02', 2]]
    host().on('get_taken_dates', () => answer)
    const library = useLibraryStore()
    library.calendar = { year: 2024, month: 5, date: 2 }
    const { w } = await mountCalendar()
    expect(w.findAll('[data-testid="calendar-year"]').map((e) => e.text())).toEqual(['›20243', '›20252'])
    expect(library.calendar).toEqual({ year: null, month: null, date: null })
    // A refresh after new totals keeps a choice that is gone meanwhile.
    library.calendar = { year: 2025, month: 1, date: 2 }
    answer = [['2024-05-01', 3]]
    host().fire('library-total-refreshed', null)
    await settle()
    expect(w.findAll('[data-testid="calendar-year"]')).toHaveLength(1)
    expect(library.calendar).toEqual({ year: 2025, month: 1, date: 2 })
  })

  it('a failed load keeps the data, says nothing; an empty library shows the hint', async () => {
    host().on('get_taken_dates', () => [['2024-05-01', 3]])
    const { w, config } = await mountCalendar()
    host().on('get_taken_dates', () => {
      throw new Error('database is locked')
    })
    config.settings.calendarSort = 1
    await settle()
    expect(w.findAll('[data-testid="calendar-year"]')).toHaveLength(1)
    expect(w.find('[data-testid="calendar-empty"]').exists()).toBe(false)
    host().on('get_taken_dates', () => [])
    config.settings.calendarSort = 0
    await settle()
    expect(w.find('[data-testid="calendar-empty"]').text()).toContain(i18n.global.t('tooltip.not_found.calendar'))
  })

  it('a second opening draws the last years at once, then what the reload answers', async () => {
    host().on('get_taken_dates', () => [['2023-03-01', 4]])
    const first = await mountCalendar()
    first.w.unmount()
    let answer: (v: unknown) => void = () => undefined
    host().on('get_taken_dates', () => new Promise((r) => (answer = r)))
    const { w } = await mountCalendar()
    expect(w.findAll('[data-testid="calendar-year"]').map((e) => e.text())).toEqual(['›20234'])
    answer([['2023-03-01', 4], ['2024-01-02', 1]])
    await settle()
    expect(w.findAll('[data-testid="calendar-year"]')).toHaveLength(2)
    // Another library draws nothing of this one's until its own answer.
    w.unmount()
    useLibraryStore()._libraryId = 'other'
    host().on('get_taken_dates', () => new Promise(() => undefined))
    const other = mount(Calendar, { global: { plugins: [i18n] } })
    await settle()
    expect(other.findAll('[data-testid="calendar-year"]')).toHaveLength(0)
  })

  it('months and days tabs shade cells, mark today and choose what has files', async () => {
    const now = new Date()
    const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`
    host().on('get_taken_dates', () => [[today, 1], ['2024-05-01', 3]])
    const { w, library } = await mountCalendar()
    await w.find('[data-testid="calendar-tab-months"]').trigger('click')
    const may = w.find(`[data-month="2024-5"][data-testid="calendar-month-cell"]`)
    expect(may.attributes('data-heat')).toBe('1')
    await w.find('[data-month="2024-4"][data-testid="calendar-month-cell"]').trigger('click')
    expect(library.calendar.year).toBeNull()
    await may.trigger('click')
    expect(library.calendar).toEqual({ year: 2024, month: 5, date: -1 })
    await w.find('[data-testid="calendar-tab-days"]').trigger('click')
    expect(w.find('[data-today="true"]').attributes('data-day')).toBe(`${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`)
    await w.find('[data-day="2024-5-1"]').trigger('click')
    expect(library.calendar).toEqual({ year: 2024, month: 5, date: 1 })
    expect(useConfigStore().calendar.view).toBe('days')
  })
})

vi.setConfig({ testTimeout: 20000 })
