// @vitest-environment happy-dom
// The settings window against the mock host: its tabs and keys, the cache move with a scripted
// progress channel, the data location guard, clean-up and restore, the token field, the update
// check, the library manager, and which window tells the back end about sidecar imports.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import Settings from '../src/views/Settings.vue'
import App from '../src/App.vue'
import ManageLibrariesDialog from '../src/components/home/ManageLibrariesDialog.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { CONFIG_STORAGE_KEY, useConfigStore } from '../src/stores/config'
import { useToastStore } from '../src/stores/toast'
import { SETTINGS_TABS, nextTab, repairTabIndex, settingsKeyAction, type SettingsKeyState } from '../src/settings/tabs'
import { cleanAllLibraries, dataLocationRefusal, restoreSelections, tiandituTokenOf } from '../src/settings/maintenance'
import { CANCEL_RETRY_MS, createCacheMove, type CacheProgress } from '../src/settings/cacheMove'
import { checkForUpdate, LAST_UPDATE_CHECK_KEY, UPDATE_TIMEOUT_MESSAGE } from '../src/update/updateCheck'
import { useUpdateStore } from '../src/update/updateStore'
import { checkLibraryName, createLibraryManager, maxLibraryCount } from '../src/home/manageLibraries'
import { shortcutSections } from '../src/shortcuts/sections'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
const mounted: { unmount(): void }[] = []

const settingsCommands = () => ({
  get_db_storage_dir: '/data/db',
  is_using_custom_db_storage: false,
  get_thumbnail_cache_location: { path: '/data/thumbs', custom: false, available: true },
  get_app_config: { current_library_id: 'L1', libraries: [{ id: 'L1', name: 'Home' }] },
  get_image_search_model_status: { activeModel: 0, multilingualAvailable: false },
  set_image_search_model: { activeModel: 0, multilingualAvailable: false },
  get_package_info: { name: 'Vyx', version: '1.2.3', commit_hash: 'abc', description: '', authors: [], repository: '', license: 'MIT', homepage: '' },
  get_build_time: 1_700_000_000,
  set_xmp_import_settings: null,
  get_system_region_locale: null,
})

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  i18n.global.locale.value = 'en'
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.useRealTimers()
  vi.restoreAllMocks()
  setBridge(null)
  document.body.innerHTML = ''
})

async function mountSettings(stored: Record<string, unknown> = {}) {
  localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify({ settings: stored }))
  setActivePinia(createPinia())
  mock = createMockHost({ label: 'settings', commands: settingsCommands() })
  setBridge(mock.bridge)
  const w = mount(Settings, { global: { plugins: [i18n] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}
const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }))

describe('settings window tabs and keys', () => {
  it('shows the tabs in their order, repairs a stored index that is not shown, and Tab wraps', async () => {
    expect([...SETTINGS_TABS]).toEqual([0, 2, 3, 4, 9, 5, 6, 7, 8])
    expect([1, 10, 'x', null, 9].map(repairTabIndex)).toEqual([0, 0, 0, 0, 9])
    expect([4, 9, 8, 1].map(nextTab)).toEqual([9, 5, 0, 2])

    const w = await mountSettings({ tabIndex: 1 })
    const config = useConfigStore()
    expect(config.settings.tabIndex).toBe(0)
    expect(w.findAll('[data-testid^="settings-tab-"][data-active]').map((b) => b.attributes('data-testid'))).toEqual(
      SETTINGS_TABS.map((i) => `settings-tab-${i}`),
    )
    for (const expected of [2, 3, 4, 9, 5, 6, 7, 8, 0]) {
      press('Tab')
      await flushPromises()
      expect(w.find('[data-testid="settings-content"]').attributes('data-tab')).toBe(String(expected))
    }
    // Each change is announced to the main window.
    expect(mock.emitted.filter((e) => e.event === 'settings-settingsTabIndex-changed').map((e) => e.payload).slice(-2)).toEqual([8, 0])
    expect(mock.callsOf('get_thumbnail_cache_location')).toHaveLength(1)
    expect(mock.calls.some((c) => c.cmd === 'plugin:window|show')).toBe(true)
  }, 30000)

  const idle: SettingsKeyState = {
    statusBarDialog: false, cleanupOpen: false, cleanupRunning: false, cacheMoveOpen: false, cacheMoveRunning: false, otherDialog: false,
  }
  it.each([
    ['Escape', {}, 'close-window'],
    ['Escape', { otherDialog: true }, 'close-dialog'],
    ['Escape', { cacheMoveOpen: true, cacheMoveRunning: true, otherDialog: true }, 'cancel-cache-move'],
    ['Escape', { cacheMoveOpen: true }, 'cancel-cache-move'],
    ['Escape', { cacheMoveRunning: true, otherDialog: true }, 'block'],
    ['Escape', { cleanupOpen: true }, 'close-cleanup'],
    ['Escape', { cleanupOpen: true, cleanupRunning: true }, 'block'],
    ['Tab', { cleanupOpen: true, cleanupRunning: true }, 'block'],
    ['Tab', { cleanupOpen: true }, 'next-tab'],
    ['Tab', {}, 'next-tab'],
    ['Escape', { statusBarDialog: true }, 'none'],
    ['Tab', { statusBarDialog: true }, 'none'],
    ['a', {}, 'none'],
  ] as const)('%s with %o → %s', (key, s, action) => {
    expect(settingsKeyAction(key, { ...idle, ...s })).toBe(action)
  })

  it('the shortcuts table has six sections, Linux key caps and the Shift rows', () => {
    const sections = shortcutSections('linux')
    expect(sections.map((s) => s.title.split('.').pop())).toEqual(['global', 'image_browsing', 'viewing', 'file_actions', 'selection', 'metadata'])
    const row = (label: string) => sections.flatMap((s) => s.rows).find((r) => r.label.endsWith(`.${label}`))
    expect(row('font_increase')?.keys).toEqual([['Ctrl', '+']])
    expect(row('previous_image')?.keys[0]).toEqual(['Left'])
    expect(row('set_clear_rating_and_next')?.keys).toEqual([['Shift', '0 ~ 5']])
    expect(row('reveal_in_file_manager')).toBeDefined()
    expect(shortcutSections('mac').flatMap((s) => s.rows).some((r) => r.label.endsWith('.reveal_in_finder'))).toBe(true)
  })
})

describe('maintenance helpers', () => {
  it.each([
    ['https://t0.host/vec_w/wmts?SERVICE=WMTS&x=1&tk=ab%2Fc', 'ab/c'],
    ['tk=xyz', 'xyz'],
    ['  plain  ', 'plain'],
    ['', ''],
  ])('the token field turns %j into %j', (raw, token) => {
    expect(tiandituTokenOf(raw)).toBe(token)
  })

  it('the token field stores the token and says whether one is configured', async () => {
    const w = await mountSettings({ tabIndex: 6, mapProvider: 'tianditu' })
    const input = w.find('[data-testid="tianditu-token"]')
    expect(w.text()).toContain('Not configured')
    await input.setValue('https://t0.host/vec_w/wmts?tk=ab%2Fc')
    await input.trigger('keydown', { key: 'Enter' })
    expect(useConfigStore().settings.tiandituToken).toBe('ab/c')
    expect(w.text()).toContain('Saved')
    expect(mock.emitted.find((e) => e.event === 'settings-tiandituToken-changed')?.payload).toBe('ab/c')
  })

  it.each([
    [1, [false, null], 'indexing'],
    [0, [true, { processed: 1 }], 'face_indexing'],
    [0, [false, null], null],
    [2, false, null],
  ])('data location with index status %i and face indexing %j → %s', (status, face, why) => {
    expect(dataLocationRefusal(status, face)).toBe(why)
  })

  it('refuses the data location change while face indexing runs, sending nothing', async () => {
    const w = await mountSettings({ tabIndex: 6 })
    mock.on('get_current_library_state', null)
    mock.on('is_face_indexing', [true, null], { asIs: true })
    await w.find('[data-testid="db-change"]').trigger('click')
    await flushPromises()
    expect(useToastStore().toasts.map((t) => t.message)).toContain('Cannot change the data location while face indexing is running.')
    expect(mock.callsOf('change_db_storage_dir')).toHaveLength(0)
    expect(mock.calls.some((c) => c.cmd === 'plugin:dialog|open')).toBe(false)
  })

  it('cleans three libraries in order; the failing one is listed and the others summed', async () => {
    const seen: string[] = []
    const progress: string[] = []
    const totals = await cleanAllLibraries(
      [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { name: 'no id' }, { id: 'c', name: 'C' }],
      async (id) => {
        seen.push(id)
        if (id === 'b') throw 'database is locked'
        return { filesRemoved: 2, bytesFreed: id === 'a' ? 100 : 50 }
      },
      (i, n, name) => progress.push(`${i}/${n} ${name}`),
    )
    expect(seen).toEqual(['a', 'b', 'c'])
    expect(progress).toEqual(['1/3 A', '2/3 B', '3/3 C'])
    expect(totals).toEqual({ filesRemoved: 4, bytesFreed: 150, failures: [{ name: 'B', error: 'database is locked' }] })
  })

  it('the clean-up button is off without libraries', async () => {
    localStorage.clear()
    const w = await mountSettings({ tabIndex: 6 })
    expect(w.find('[data-testid="cleanup-open"]').attributes('disabled')).toBeUndefined()
    mock.on('get_app_config', { current_library_id: null, libraries: [] })
    mock.fire('libraries-changed')
    await flushPromises()
    expect(w.find('[data-testid="cleanup-open"]').attributes('disabled')).toBeDefined()
  })

  it('a restore renames only the library whose name exists', () => {
    expect(restoreSelections(['Home', 'Trips', 'Work'], ['Home', 'Other'])).toEqual([
      { libraryName: 'Home', shouldRename: true },
      { libraryName: 'Trips', shouldRename: false },
      { libraryName: 'Work', shouldRename: false },
    ])
  })
})

describe('thumbnail cache move', () => {
  function scripted(script: (args: Record<string, unknown>, send: (m: CacheProgress) => void) => Promise<unknown>) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = []
    const toasts: [string, string][] = []
    const answers = { cancel: [] as boolean[] }
    let onmessage: (m: CacheProgress) => void = () => undefined
    let n = 0
    const move = createCacheMove({
      call: async (cmd, args = {}) => {
        calls.push({ cmd, args })
        if (cmd === 'get_thumbnail_cache_migration_count') return 12
        if (cmd === 'cancel_thumbnail_cache_migration') return answers.cancel.shift() ?? false
        return script(args, (m) => onmessage(m))
      },
      channel: (fn) => ((onmessage = fn), { id: 'ch' }),
      uuid: () => `op-${++n}`,
      askRegenerate: async () => true,
      toast: (m, k) => void toasts.push([m, k]),
      text: (k) => k,
      onMoved: () => undefined,
    })
    return { move, calls, toasts, answers }
  }

  it('counts, then moves through the phases in order and closes', async () => {
    const phases: string[] = []
    const s = scripted(async (_args, send) => {
      for (const phase of ['counting', 'copying', 'copying', 'finishing'] as const) {
        send({ phase, completed: 1, total: 2 })
        phases.push(s.move.state.phase)
      }
      return { path: '/new', custom: true, cleanupWarnings: [] }
    })
    await s.move.open('/new')
    expect(s.move.state).toMatchObject({ status: 'ready', total: 12 })
    await s.move.start()
    expect(phases).toEqual(['counting', 'copying', 'copying', 'finishing'])
    expect(s.move.state.status).toBe('closed')
    expect(s.toasts).toEqual([['success', 'success']])
    expect(s.calls.find((c) => c.cmd === 'change_thumbnail_cache_location')?.args).toMatchObject({
      newDir: '/new', allowMissingSource: false, operationId: 'op-1',
    })
  })

  it('an unavailable source asks, then sends the move again with allowMissingSource; CANCELLED is told', async () => {
    let first = true
    const s = scripted(async () => {
      if (first) {
        first = false
        throw { code: 'SOURCE_UNAVAILABLE', message: 'gone' }
      }
      return { path: '/new', custom: true, cleanupWarnings: ['old/1.webp'] }
    })
    await s.move.open('/new')
    await s.move.start()
    const sent = s.calls.filter((c) => c.cmd === 'change_thumbnail_cache_location').map((c) => [c.args.allowMissingSource, c.args.operationId])
    expect(sent).toEqual([[false, 'op-1'], [true, 'op-2']])
    expect(s.toasts).toEqual([['cleanup_warnings\nold/1.webp', 'warning']])

    const c = scripted(async () => Promise.reject({ code: 'CANCELLED', message: 'Cancelled' }))
    await c.move.open(null)
    await c.move.start()
    expect(c.toasts).toEqual([['cancelled', 'warning']])
    expect(c.move.state.status).toBe('ready')
  })

  it('a cancel is sent every 100 ms until the back end takes it', async () => {
    vi.useFakeTimers()
    let finish: (v: unknown) => void = () => undefined
    const s = scripted(() => new Promise((resolve) => (finish = resolve)))
    s.answers.cancel = [false, false, true]
    await s.move.open('/new')
    const running = s.move.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.move.isRunning()).toBe(true)
    void s.move.cancel()
    await vi.advanceTimersByTimeAsync(0)
    const cancels = () => s.calls.filter((c) => c.cmd === 'cancel_thumbnail_cache_migration')
    expect(cancels()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(CANCEL_RETRY_MS)
    expect(cancels()).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(CANCEL_RETRY_MS * 5)
    expect(cancels()).toHaveLength(3)
    expect(cancels().every((c) => c.args.operationId === 'op-1')).toBe(true)
    finish(Promise.reject({ code: 'CANCELLED', message: 'x' }))
    await running
    expect(s.toasts).toEqual([['cancelled', 'warning']])
  })

  it('the window refuses to close and Escape cancels while the move runs', async () => {
    const w = await mountSettings({ tabIndex: 6 })
    mock.on('plugin:dialog|open', '/new/thumbs', { asIs: true })
    mock.on('get_thumbnail_cache_migration_count', 3)
    mock.on('change_thumbnail_cache_location', () => new Promise(() => undefined), { asIs: true })
    mock.on('cancel_thumbnail_cache_migration', true)
    mock.on('plugin:window|close', null, { asIs: true })
    await w.find('[data-testid="cache-change"]').trigger('click')
    await flushPromises()
    await w.find('[data-testid="cache-move-start"]').trigger('click')
    await flushPromises()
    await w.find('[aria-label="close"]').trigger('click')
    expect(mock.calls.some((c) => c.cmd === 'plugin:window|close')).toBe(false)
    expect(useToastStore().toasts.map((t) => t.message)).toContain('Please wait for the thumbnail cache migration to finish.')
    press('Escape')
    await flushPromises()
    expect(mock.callsOf('cancel_thumbnail_cache_migration')).toHaveLength(1)
    expect(mock.calls.some((c) => c.cmd === 'plugin:window|close')).toBe(false)
  })
})

describe('update check', () => {
  const MIN = 60 * 1000
  it.each([
    [24 * 60 - 1, false, 0],
    [24 * 60, false, 1],
    [1, true, 1],
  ])('last check %i min ago, forced %s → %i checks', async (minutes, force, checks) => {
    vi.useFakeTimers()
    const now = 1_000_000_000_000
    localStorage.setItem(LAST_UPDATE_CHECK_KEY, String(now - minutes * MIN))
    const check = vi.fn(async () => null)
    await checkForUpdate(force, { now: () => now, check })
    expect(check).toHaveBeenCalledTimes(checks)
  })

  it('an answer after 8 s gives the time-out text', async () => {
    vi.useFakeTimers()
    const late = checkForUpdate(true, { check: () => new Promise((r) => setTimeout(() => r({ version: '9.9.9' }), 8001)) })
    await vi.advanceTimersByTimeAsync(8001)
    expect(await late).toEqual({ kind: 'failed', message: UPDATE_TIMEOUT_MESSAGE, network: false })
  })

  it.each(['error sending request', 'https://x failed', 'Invalid URL', 'dns error'])('%j reads as failed_check, shown only on request', async (text) => {
    setBridge(createMockHost().bridge)
    const update = useUpdateStore()
    const toasts = useToastStore()
    await update.check(false, { check: async () => Promise.reject(new Error(text)) })
    expect(toasts.toasts).toHaveLength(0)
    await update.check(true, { check: async () => Promise.reject(new Error(text)) })
    expect(toasts.toasts.map((t) => t.message)).toEqual(['Failed to check for updates'])
  })
})

describe('library manager', () => {
  it.each([
    [undefined, 20], [null, 20], ['12', 20], [5, 5],
  ])('the library limit of %j is %i', (v, n) => expect(maxLibraryCount(v)).toBe(n))

  it.each([
    ['  Trips  ', 'Trips'], ['a/b', 'invalid'], ['', null], ['x'.repeat(70), 'x'.repeat(64)],
  ])('the name %j is %j', (raw, result) => expect(checkLibraryName(raw)).toBe(result))

  function registry(n: number) {
    const libs = Array.from({ length: n }, (_, i) => ({ id: i === 0 ? 'default' : `L${i}`, name: `Lib ${i}`, created_at: 0, state: null, hidden: false }))
    return { current: 'L1', libs }
  }

  it('removing the current library selects the new current one', async () => {
    const r = registry(3)
    const call = vi.fn(async (cmd: string, args: any = {}) => {
      if (cmd === 'get_app_config') return { current_library_id: r.current, libraries: r.libs }
      if (cmd === 'get_library_info') return { dbFileSize: 1, dbFilePath: '/x', fileCount: 3, totalSize: 10, thumbCacheSize: 0 }
      if (cmd === 'remove_library') {
        r.libs = r.libs.filter((l) => l.id !== args.id)
        r.current = r.libs[0].id
      }
      return null
    })
    const m = createLibraryManager({ call })
    await m.reload()
    m.state.selectedId = 'L1'
    await m.remove('L1')
    expect(m.state.currentId).toBe('default')
    expect(m.state.selectedId).toBe('default')
    await flushPromises()
    // Statistics are fetched once per library.
    expect(call.mock.calls.filter(([c]) => c === 'get_library_info').map(([, a]) => a.id).sort()).toEqual(['L1', 'L2', 'default'])
  })

  it('twenty libraries disable New; a name with "/" is refused without a call', async () => {
    setBridge((mock = createMockHost({ commands: { get_library_info: { dbFileSize: 1, dbFilePath: '/x', fileCount: 100000, totalSize: 2048, thumbCacheSize: 0 } } })).bridge)
    const r = registry(20)
    mock.on('get_app_config', { current_library_id: r.current, libraries: r.libs })
    const w = mount(ManageLibrariesDialog, { global: { plugins: [i18n] }, attachTo: document.body })
    mounted.push(w)
    await flushPromises()
    expect(w.findAll('[data-testid="library-row"]')).toHaveLength(20)
    expect(w.find('[data-testid="library-new"]').attributes('disabled')).toBeDefined()
    expect(w.find('[data-testid="library-stats"]').text()).toBe('100,000 files (2 KB)')

    mock.on('get_app_config', { current_library_id: 'L1', libraries: registry(2).libs })
    w.unmount()
    mounted.pop()
    const v = mount(ManageLibrariesDialog, { global: { plugins: [i18n] }, attachTo: document.body })
    mounted.push(v)
    await flushPromises()
    await v.find('[data-testid="library-new"]').trigger('click')
    await v.find('[data-testid="library-new-input"]').setValue('a/b')
    await v.find('[data-testid="library-new-input"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(mock.callsOf('add_library')).toHaveLength(0)
    expect(useToastStore().toasts[0]?.message).toContain('A name cannot be empty')
    // Enter outside the fields switches to the selection; the current one just closes.
    await v.findAll('[data-testid="library-row"]')[0].trigger('click')
    press('Enter')
    expect(v.emitted('close')?.[0]).toEqual([{ switchTo: 'default' }])
  })
})

describe('sidecar import setting', () => {
  const Empty = defineComponent({ render: () => h('div') })
  async function mountApp(label: string, importXmpSidecars: boolean) {
    localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify({ settings: { importXmpSidecars } }))
    setActivePinia(createPinia())
    mock = createMockHost({ label, commands: { ...settingsCommands(), get_current_library_state: null } })
    setBridge(mock.bridge)
    const w = mount(App, { global: { plugins: [i18n], stubs: { RouterView: Empty } } })
    mounted.push(w)
    await flushPromises()
    return w
  }

  it('only the main window sends it: a settings window with an older copy sends nothing', async () => {
    await mountApp('settings', true)
    expect(mock.callsOf('set_xmp_import_settings')).toHaveLength(0)
    useConfigStore().setImportXmpSidecars(false)
    await flushPromises()
    expect(mock.callsOf('set_xmp_import_settings')).toHaveLength(0)
    expect(mock.emitted.find((e) => e.event === 'settings-importXmpSidecars-changed')?.payload).toBe(false)

    await mountApp('main', false)
    expect(mock.callsOf('set_xmp_import_settings')).toEqual([{ importXmpSidecars: false }])
  })
})
