// @vitest-environment happy-dom
// The main window against the mock host: start-up checks, the rail, library switching, the
// library menu and panel, the off-line recheck, and the update check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import Home from '../src/views/Home.vue'
import Library from '../src/components/sidebar/Library.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { resetFirstContent } from '../src/startup'
import { useConfigStore } from '../src/stores/config'
import { resetLibraryStateWrites, useLibraryStore } from '../src/stores/library'
import { useUiStore } from '../src/stores/ui'
import { availability } from '../src/media/availability'
import { SidebarView, railClick, splitterWidth, trayHeight, visibleSidebarViews } from '../src/home/sidebar'
import { switchLibrary } from '../src/home/librarySwitch'
import { createLibraryCounts, libraryCountText } from '../src/home/libraryMenu'
import { createOfflineRecheck } from '../src/home/offlineRecheck'
import { checkForUpdate, LAST_UPDATE_CHECK_KEY } from '../src/update/updateCheck'
import { useUpdateStore } from '../src/update/updateStore'
import { useToastStore } from '../src/stores/toast'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost

const baseCommands = () => ({
  get_app_config: { current_library_id: 'L1', libraries: [{ id: 'L1', name: 'Home' }] },
  get_current_library_state: null,
  save_library_state: null,
  is_database_corrupted: false,
  get_all_albums: [{ id: 1, path: '/p/a', is_accessible: true }],
  finish_startup: null,
  record_startup_stage: null,
  get_library_visible_counts: { all: 3 },
  get_package_info: { name: 'Vyx' },
  set_xmp_import_settings: null,
})

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  mock = createMockHost({ commands: baseCommands() })
  setBridge(mock.bridge)
  resetLibraryStateWrites()
  resetFirstContent()
  availability.clear()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
const mounted: { unmount(): void }[] = []
afterEach(() => {
  // A window left mounted would keep answering the next test's events.
  for (const w of mounted.splice(0)) w.unmount()
  vi.useRealTimers()
  setBridge(null)
  document.body.innerHTML = ''
})

async function mountHome() {
  const library = useLibraryStore()
  const w = mount(Home, { global: { plugins: [i18n] }, attachTo: document.body })
  mounted.push(w)
  await library.init()
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 120))
  }
  return w
}

/** Polls until the condition holds (the page does several steps on timers), at most 3 s. */
async function until(cond: () => boolean) {
  for (let i = 0; i < 150 && !cond(); i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 20))
  }
}

const railValues = (w: Awaited<ReturnType<typeof mountHome>>) =>
  w.findAll('[data-testid^="rail-"]').map((b) => Number(b.attributes('data-value')))

describe('start-up checks', () => {
  it('a corrupted database shows its message and the rail only, and asks for nothing else', async () => {
    mock.on('is_database_corrupted', true)
    const w = await mountHome()
    expect(w.find('[data-testid="database-corrupted"]').exists()).toBe(true)
    expect(w.find('[data-testid="nav-rail"]').exists()).toBe(true)
    expect(w.find('[data-testid="sidebar-panel"]').exists()).toBe(false)
    expect(w.find('[data-testid="content"]').exists()).toBe(false)
    expect(mock.callsOf('get_all_albums')).toEqual([])
    expect(mock.callsOf('finish_startup')).toEqual([])
    expect(useUiStore().startupReady).toBe(true)
  })

  it('an empty library forces the album view, disables the rest, welcomes, and finishes start-up once', async () => {
    mock.on('get_all_albums', [])
    const config = useConfigStore()
    config.main.sidebarIndex = SidebarView.TAG
    config.settings.imageSearch = { ...config.settings.imageSearch, model: 2 }
    const w = await mountHome()
    expect(config.main.sidebarIndex).toBe(SidebarView.ALBUM)
    const enabled = w.findAll('[data-testid^="rail-"]').filter((b) => b.attributes('disabled') === undefined)
    expect(enabled.map((b) => b.attributes('data-value'))).toEqual(['1'])
    expect(w.findAll('[data-testid="welcome-card"]')).toHaveLength(3)
    mock.fire('albums-refreshed', { albums: [], libraryId: 'L1' })
    await flushPromises()
    await new Promise((r) => setTimeout(r, 250))
    expect(mock.callsOf('finish_startup')).toEqual([{ model: 2 }])
  })

  it('checks that fail count as neither corrupted nor empty', async () => {
    mock.on('is_database_corrupted', () => {
      throw 'no database'
    })
    mock.on('get_all_albums', () => {
      throw 'no albums'
    })
    const w = await mountHome()
    expect(w.find('[data-testid="home"]').attributes('data-corrupted')).toBe('false')
    expect(w.find('[data-testid="home"]').attributes('data-empty')).toBe('false')
    expect(w.find('[data-testid="welcome-page"]').exists()).toBe(false)
  })

  it('a saved scanning status becomes paused and is saved at once', async () => {
    mock.on('get_current_library_state', { index: { status: 1, albumQueue: [3] } })
    const library = useLibraryStore()
    await library.init()
    await flushPromises()
    expect(library.index.status).toBe(2)
    const saves = mock.callsOf('save_library_state')
    expect(saves).toHaveLength(1)
    expect((saves[0].state as any).index.status).toBe(2)
  })
})

describe('rail', () => {
  it('hides the people button while faces are off and keeps the value order', async () => {
    const w = await mountHome()
    expect(railValues(w)).toEqual([0, 1, 2, 3, 4, 5, 7, 8])
    expect(visibleSidebarViews(true).map((v) => v.value)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8])
  })

  it('a click on the current view toggles the panel; another view opens it; faces off leaves the people view', async () => {
    const config = useConfigStore()
    config.settings.face = { enabled: true, clusterThresholdIndex: 2 }
    config.main.sidebarIndex = SidebarView.LIBRARY
    config.leftPanel.show = true
    const w = await mountHome()
    await w.find('[data-testid="rail-0"]').trigger('click')
    expect(config.leftPanel.show).toBe(false)
    await w.find('[data-testid="rail-6"]').trigger('click')
    expect(config.leftPanel.show).toBe(true)
    expect(config.main.sidebarIndex).toBe(SidebarView.PERSON)
    config.setFaceEnabled(false)
    await flushPromises()
    expect(config.main.sidebarIndex).toBe(SidebarView.ALBUM)
    expect(railClick(SidebarView.TAG, { corrupted: true, libraryEmpty: false, current: 1, panelShown: true })).toBe('ignore')
  })

  it.each([
    [100, 1200, 1, 155],
    [300, 1200, 1, 295],
    [900, 1200, 1, 595],
    [300, 1200, 1.2, 245],
    [100, 1200, 0.8, 195],
  ])('splitter at %i in a %i px window at scale %f → width %i', (x, w, s, out) => {
    expect(splitterWidth(x, w, s)).toBe(out)
  })

  it.each([
    [500, 398],
    [880, 120],
    [100, 588],
  ])('tray edge at y %i (panel 800 high, bottom 900) → height %i', (y, out) => {
    expect(trayHeight(y, 900, 800)).toBe(out)
  })
})

describe('library switch', () => {
  it('writes the old state, stops the scans and the face search, then switches and reloads', async () => {
    const library = useLibraryStore()
    await library.init()
    await flushPromises()
    library.index.status = 1
    library.index.albumQueue = [4, 7]
    library.save()
    // A change within the write spacing waits: the switch must send it first.
    mock.calls.length = 0
    library.index.albumName = 'changed'
    library.save()
    expect(mock.callsOf('save_library_state')).toEqual([])
    mock.on('cancel_indexing', null)
    mock.on('cancel_face_index', null)
    mock.on('switch_library', null)
    const emitted: string[] = []
    mock.bridge.listen('library-switched', () => emitted.push('library-switched'))
    let busy = false
    const ok = await switchLibrary('L2', {
      library,
      setBusy: (b) => (busy = b),
      clearCorrupted: () => undefined,
      reloadConfig: async () => void (await mock.bridge.invoke('get_app_config')),
      recreateViews: () => undefined,
      runChecks: async () => undefined,
    })
    expect(ok).toBe(true)
    expect(busy).toBe(false)
    const order = mock.calls.map((c) => (c.cmd === 'cancel_indexing' ? `cancel_indexing ${c.args.albumId}` : c.cmd))
    expect(order.slice(0, 7)).toEqual([
      'save_library_state', 'cancel_indexing 4', 'cancel_indexing 7', 'cancel_face_index', 'switch_library',
      'get_app_config', 'get_current_library_state',
    ])
    expect(mock.calls[0].args.id).toBe('L1')
    expect(emitted).toEqual(['library-switched'])
  })

  it('a rejected switch logs, keeps saving, hides the overlay and runs the checks again', async () => {
    const library = useLibraryStore()
    await library.init()
    mock.on('cancel_face_index', null)
    mock.on('switch_library', () => {
      throw 'locked'
    })
    const errors = console.error as unknown as ReturnType<typeof vi.fn>
    let checks = 0
    let busy = true
    const ok = await switchLibrary('L2', {
      library, setBusy: (b) => (busy = b), clearCorrupted: () => undefined, reloadConfig: async () => undefined,
      recreateViews: () => undefined, runChecks: async () => void checks++,
    })
    expect(ok).toBe(false)
    expect(library._initialized).toBe(true)
    expect(busy).toBe(false)
    expect(checks).toBe(1)
    expect(errors.mock.calls.some((c) => c[0] === 'Failed to switch library:')).toBe(true)
  })
})

describe('library menu', () => {
  it.each([
    [12345, '12,345'],
    ['failed', '—'],
    ['pending', '…'],
    [0, ''],
  ] as const)('count %j reads %j', (count, text) => {
    expect(libraryCountText(count, 'en')).toBe(text)
  })

  it('loads every visible library at once, one load at a time, and lists no hidden library', async () => {
    let answer: (v: unknown) => void = () => undefined
    mock.on('get_library_visible_counts', (a: Record<string, unknown>) =>
      a.id === 'L2' ? Promise.reject('gone') : new Promise((r) => (answer = r)),
    )
    mock.on('get_app_config', {
      current_library_id: 'L1',
      libraries: [{ id: 'L1', name: 'Home' }, { id: 'L2', name: 'Work' }, { id: 'L3', name: 'Old', hidden: true }],
    })
    const w = await mountHome()
    useConfigStore().main.sidebarIndex = SidebarView.ALBUM
    await w.find('[data-testid="rail-0"]').trigger('click')
    await until(() => w.find('[data-testid="library-menu-button"]').exists())
    await w.find('[data-testid="library-menu-button"]').trigger('click')
    await w.find('[data-testid="library-menu-button"]').trigger('click')
    await w.find('[data-testid="library-menu-button"]').trigger('click')
    await until(() => w.findAll('[data-testid="library-menu-count"]').length === 2 && w.findAll('[data-testid="library-menu-count"]')[1].text() === '—')
    expect(mock.callsOf('get_library_visible_counts').filter((a) => a.id === 'L2')).toHaveLength(1)
    expect(w.findAll('[data-testid^="library-menu-item-"]').map((e) => e.attributes('data-testid'))).toEqual([
      'library-menu-item-L1', 'library-menu-item-L2',
    ])
    // The menu lists the configuration the library store read at start, not one asked again.
    expect(mock.callsOf('get_app_config')).toHaveLength(1)
    expect(w.findAll('[data-testid="library-menu-count"]').map((e) => e.text())).toEqual(['…', '—'])
    answer({ all: 12345 })
    await until(() => w.findAll('[data-testid="library-menu-count"]')[0]?.text() === '12,345')
    expect(w.findAll('[data-testid="library-menu-count"]').map((e) => e.text())).toEqual(['12,345', '—'])
  })

  it('shares one load between quick openings', async () => {
    const { load } = createLibraryCounts()
    await Promise.all([load([{ id: 'L1', name: 'a' }]), load([{ id: 'L1', name: 'a' }])])
    expect(mock.callsOf('get_library_visible_counts')).toHaveLength(1)
  })
})

describe('library panel', () => {
  async function mountPanel() {
    const library = useLibraryStore()
    await library.init()
    const w = mount(Library, { global: { plugins: [i18n] } })
    mounted.push(w)
    await flushPromises()
    return { w, library }
  }

  it('two notices 10 ms apart load the counts once, 50 ms after the second', async () => {
    const { library } = await mountPanel()
    vi.useFakeTimers()
    mock.calls.length = 0
    mock.fire('library-total-refreshed')
    await vi.advanceTimersByTimeAsync(10)
    mock.fire('library-total-refreshed')
    await vi.advanceTimersByTimeAsync(49)
    expect(mock.callsOf('get_library_visible_counts')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(mock.callsOf('get_library_visible_counts')).toEqual([{ id: 'L1' }])
    await vi.runAllTimersAsync()
    expect((library.library.counts as any).all).toBe(3)
  })

  it('drops an answer that arrives after the library changed', async () => {
    let answer: (v: unknown) => void = () => undefined
    mock.on('get_library_visible_counts', () => new Promise((r) => (answer = r)))
    const { library } = await mountPanel()
    library._libraryId = 'L2'
    answer({ all: 99 })
    await flushPromises()
    expect((library.library.counts as any).all).toBeUndefined()
  })

  it('the three-star entry selects rating 3 and asks for its count', async () => {
    const { w, library } = await mountPanel()
    const tick = library.library.activateTick
    await w.find('[data-testid="library-entry-rating-3"]').trigger('click')
    expect(library.library.item).toBe('ratings')
    expect(library.rating.item).toBe(3)
    expect(useUiStore().countUpdateRequest).toEqual({ source: 'library', item: 'ratings', rating: 3 })
    expect(library.library.activateTick).toBe(tick + 1)
    expect(w.findAll('[data-testid^="library-entry-subject-"]')).toHaveLength(8)
  })
})

describe('off-line recheck', () => {
  it('checks unreachable albums one after another and announces the one that came back', async () => {
    availability.setAlbum('L1', 5, false)
    availability.setAlbum('L1', 6, false)
    const pending: ((v: boolean) => void)[] = []
    mock.on('check_album_accessibility', () => new Promise((r) => pending.push(r)))
    mock.on('get_album', { id: 6, path: '/p/six', is_accessible: true })
    const recheck = createOfflineRecheck(() => 'L1')
    const run = recheck()
    void recheck()
    await flushPromises()
    expect(mock.callsOf('check_album_accessibility')).toEqual([{ albumId: 5 }])
    pending[0](false)
    await flushPromises()
    expect(mock.callsOf('check_album_accessibility')).toEqual([{ albumId: 5 }, { albumId: 6 }])
    pending[1](true)
    await run
    expect(mock.callsOf('get_album')).toEqual([{ albumId: 6 }])
    const events = mock.emitted.map((e) => e.event)
    expect(events.filter((e) => e === 'album-accessibility-changed')).toHaveLength(1)
    expect(mock.emitted.find((e) => e.event === 'albums-refreshed')?.payload).toEqual({
      albums: [{ id: 6, path: '/p/six', is_accessible: true }], refreshFolders: false, libraryId: 'L1',
    })
    expect(availability.albumAccessible('L1', 6)).toBe(true)
  })
})

describe('update check', () => {
  const HOUR = 3600 * 1000

  it.each([
    [23, 0],
    [25, 1],
  ])('last check %i h ago → %i checks', async (hours, checks) => {
    const now = 1_000_000_000_000
    localStorage.setItem(LAST_UPDATE_CHECK_KEY, String(now - hours * HOUR))
    const check = vi.fn(async () => null)
    await checkForUpdate(false, { now: () => now, check })
    expect(check).toHaveBeenCalledTimes(checks)
  })

  it('a check without answer ends at 8 s without a badge', async () => {
    vi.useFakeTimers()
    const update = useUpdateStore()
    const done = update.check(false, { check: () => new Promise(() => undefined) })
    await vi.advanceTimersByTimeAsync(7999)
    expect(update.status).toBe('checking')
    await vi.advanceTimersByTimeAsync(1)
    const result = await done
    expect(result).toMatchObject({ kind: 'failed', message: 'Update check timed out after 8 seconds' })
    expect(update.visible).toBe(false)
  })

  it('a network failure reads as failed_check, and only a forced check shows it', async () => {
    const update = useUpdateStore()
    const toasts = useToastStore()
    const failing = { check: async () => Promise.reject('error sending request for url') }
    await update.check(false, failing)
    expect(toasts.toasts).toHaveLength(0)
    await update.check(true, failing)
    expect(toasts.toasts.map((t) => t.message)).toEqual(['Failed to check for updates'])
  })
})
