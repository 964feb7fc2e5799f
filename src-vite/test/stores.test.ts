// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../src/host'
import {
  buildSavedState, flushLibraryStateWrites, resetLibraryStateWrites, restoreSavedState, useLibraryStore,
} from '../src/stores/library'
import { useUiStore } from '../src/stores/ui'
import { useToastStore } from '../src/stores/toast'
import { useConfigStore } from '../src/stores/config'
import { followSettingChanges, followSettings, persistConfig, publishSettings } from '../src/stores/sync'
import { CONFIG_STORAGE_KEY } from '../src/stores/config'
import { throttleLatest } from '../src/util/throttle'
import { saveOnClose } from '../src/closeMain'
import { nextScale } from '../src/keys'
import { createMockHost, type MockHost } from './mock-host'
import { nextTick } from 'vue'

let mock: MockHost
beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  setActivePinia(createPinia())
  mock = createMockHost({ commands: { get_app_config: { current_library_id: 'L1' }, get_current_library_state: null, save_library_state: null } })
  setBridge(mock.bridge)
  resetLibraryStateWrites()
})
afterEach(() => {
  vi.useRealTimers()
  setBridge(null)
})

describe('throttled writes', () => {
  it('writes at most once per interval and always writes the last value', async () => {
    const seen: number[] = []
    const w = throttleLatest((v: number) => seen.push(v), 500)
    for (let i = 1; i <= 10; i++) {
      w(i)
      await vi.advanceTimersByTimeAsync(50)
    }
    expect(seen).toEqual([1, 10])
    await vi.advanceTimersByTimeAsync(2000)
    expect(seen).toEqual([1, 10])
    w(11)
    expect(seen).toEqual([1, 10, 11])
  })
})

describe('libraryStore', () => {
  it('repairs a saved state on init and never saves counts or ticks', async () => {
    mock.on('get_current_library_state', {
      index: { status: '1', pausedAlbumIds: [3, '3', -1, 'x', 4] },
      collection: { selectedId: -5 },
      album: { id: 9, counts: { 9: 100 } },
      unknownPart: 1,
    }, { asIs: true })
    const s = useLibraryStore()
    await s.init()
    expect(s._initialized).toBe(true)
    expect(s._libraryId).toBe('L1')
    // A stored "scanning" (the program ended mid-scan) comes back as paused.
    expect(s.index).toMatchObject({ status: 2, pausedAlbumIds: [3, 4], phase: 'discovering' })
    expect(s.collection.selectedId).toBeNull()
    const saved = buildSavedState(s.$state) as any
    expect(saved.album).not.toHaveProperty('counts')
    expect(saved.library).not.toHaveProperty('activateTick')
    expect(saved).not.toHaveProperty('unknownPart')
    expect(Object.keys(saved.index)).toHaveLength(12)
  })

  it('asks for the library state without waiting for the configuration, and keeps the configuration it read', async () => {
    let answerConfig: (v: unknown) => void = () => undefined
    mock.on('get_app_config', () => new Promise((r) => (answerConfig = r)))
    mock.on('get_current_library_state', { album: { id: 4 } })
    const s = useLibraryStore()
    const done = s.init()
    await Promise.resolve()
    expect(mock.calls.map((c) => c.cmd)).toEqual(['get_app_config', 'get_current_library_state'])
    expect(s._initialized).toBe(false)
    answerConfig({ current_library_id: 'L2', last_selected_item_index: 7 })
    await done
    expect(s).toMatchObject({ _initialized: true, _libraryId: 'L2', _appConfig: { last_selected_item_index: 7 } })
    expect(s.album.id).toBe(4)
    expect(buildSavedState(s.$state)).not.toHaveProperty('_appConfig')
  })

  it('initialises with defaults when the back end fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    mock.on('get_app_config', () => {
      throw 'no config'
    })
    const s = useLibraryStore()
    await s.init()
    expect(s._initialized).toBe(true)
    expect(s.library.item).toBe('all-files')
  })

  it('sends an unchanged state once and spaces bursts of changes out', async () => {
    const s = useLibraryStore()
    await s.init()
    s.save()
    s.save()
    expect(mock.callsOf('save_library_state')).toHaveLength(0) // equal to what was loaded
    for (let i = 1; i <= 20; i++) {
      s.album.id = i
      s.save()
      await vi.advanceTimersByTimeAsync(20)
    }
    await vi.advanceTimersByTimeAsync(1000)
    const sent = mock.callsOf('save_library_state').map((a: any) => a.state.album.id)
    expect(sent.length).toBeLessThanOrEqual(2)
    expect(sent[sent.length - 1]).toBe(20)
  })

  it('pauses a running index and saves on close', async () => {
    mock.on('clear_index_recovery_info', null)
    const s = useLibraryStore()
    await s.init()
    s.index.status = 1
    await saveOnClose(s)
    const last = mock.callsOf('save_library_state').pop() as any
    expect(last.state.index.status).toBe(2)
    expect(mock.callsOf('clear_index_recovery_info')).toHaveLength(1)
    await flushLibraryStateWrites()
  })

  it('restores nothing from a non-object', () => {
    expect(restoreSavedState('x')).toEqual({})
  })
})

describe('ui and toasts', () => {
  it('keeps an input stack and file versions', () => {
    const ui = useUiStore()
    ui.pushInputHandler('A')
    ui.pushInputHandler('MessageBox')
    expect(ui.isInputActive('MessageBox')).toBe(true)
    ui.removeInputHandler('A')
    ui.popInputHandler('MessageBox')
    expect(ui.inputStack).toEqual([])
    ui.updateFileVersion('/a')
    ui.updateFileVersion('/a')
    expect(ui.getFileVersion('/a')).toBe(2)
    expect(ui.getFileVersion('/b')).toBe(0)
    ui.setActiveAdjustments('/a', { brightness: 0 })
    expect(ui.hasActiveChanges({ file_path: '/a', width: 10, height: 10 })).toBe(false)
    ui.setActiveAdjustments('/a', { resize: { width: 10.2, height: 10 } })
    expect(ui.hasActiveChanges({ file_path: '/a', width: 10, height: 10 })).toBe(false)
    ui.setActiveAdjustments('/a', { contrast: 5 })
    expect(ui.hasActiveChanges({ file_path: '/a' })).toBe(true)
  })

  it('holds three toasts per placement and expires them', async () => {
    const t = useToastStore()
    expect(t.show('  ')).toBeNull()
    for (const m of ['a', 'b', 'c', 'd']) t.show(m)
    t.show('z', 'error', { placement: 'center' })
    expect(t.toasts.map((x) => x.message)).toEqual(['b', 'c', 'd', 'z'])
    await vi.advanceTimersByTimeAsync(1300)
    expect(t.toasts.map((x) => x.message)).toEqual(['z'])
    await vi.advanceTimersByTimeAsync(2000)
    expect(t.toasts).toEqual([])
  })

  it('steps the interface scale within its ends', () => {
    expect(nextScale(1.2, 'increase')).toBe(1.2)
    expect(nextScale(0.8, 'reset')).toBe(1)
    expect(nextScale(0.8, 'decrease')).toBe(0.8)
    expect(nextScale(1, 'increase')).toBe(1.1)
  })
})

describe('settings between windows', () => {
  it('the main window publishes every change and applies announced ones, XMP import included', async () => {
    const config = useConfigStore()
    publishSettings(config)
    await followSettingChanges(config)
    mock.fire('settings-importXmpSidecars-changed', false)
    await nextTick()
    expect(config.settings.importXmpSidecars).toBe(false)
    const synced = mock.emitted.filter((e) => e.event === 'config-settings-synced')
    expect((synced.pop()!.payload as any).importXmpSidecars).toBe(false)
    mock.fire('settings-mapMarkerSize-changed', 70)
    expect(config.settings.mapMarkerSize).toBe(64)
  })

  it('the settings window takes only the language and the delete behaviour of the main window', async () => {
    setBridge((mock = createMockHost({ label: 'settings' })).bridge)
    const config = useConfigStore()
    await followSettings(config)
    mock.fire('config-settings-synced', { ...config.settings, folderSort: 3, fileDeleteBehavior: 'permanent' })
    await vi.advanceTimersByTimeAsync(0)
    expect(config.settings.folderSort).toBe(0)
    expect(config.settings.fileDeleteBehavior).toBe('permanent')
  })

  it('another window copies the main window settings, the newest payload winning', async () => {
    setBridge((mock = createMockHost({ label: 'imageviewer' })).bridge)
    const config = useConfigStore()
    await followSettings(config)
    mock.fire('config-settings-synced', { ...config.settings, folderSort: 3, fileDeleteBehavior: 'bogus' })
    await vi.advanceTimersByTimeAsync(0)
    expect(config.settings.folderSort).toBe(3)
    expect(config.settings.fileDeleteBehavior).toBe('trash')
  })
})

describe('settings in local storage', () => {
  const stored = () => JSON.parse(localStorage.getItem(CONFIG_STORAGE_KEY)!)

  it('a window writes only what it changed, over what another window stored since it opened', async () => {
    const main = useConfigStore(createPinia())
    const settings = useConfigStore(createPinia())  // opened with the same stored copy
    persistConfig(main)
    persistConfig(settings)
    // Changes the settings window neither follows nor announces: its copy of them goes stale.
    main.settings.calendarSort = 1
    main.calendar = { ...(main.calendar ?? {}), view: 'days' }
    await nextTick()
    settings.settings.showToolTip = !settings.settings.showToolTip
    await nextTick()
    expect(stored().settings.calendarSort).toBe(1)
    expect(stored().calendar.view).toBe('days')
    expect(stored().settings.showToolTip).toBe(settings.settings.showToolTip)
    // A text that is no configuration is replaced by the window's whole copy.
    localStorage.setItem(CONFIG_STORAGE_KEY, '{broken')
    main.settings.folderSort = 2
    await nextTick()
    expect(stored().settings).toMatchObject({ folderSort: 2, calendarSort: 1 })
  })
})

describe('main window keys', () => {
  it('steps the scale, opens preferences and forwards other keys unless a message box owns them', async () => {
    const { createMainKeyHandler } = await import('../src/keys')
    let scale = 1.2
    const stack: string[] = []
    const handle = createMainKeyHandler({ platform: 'linux', scale: () => scale, setScale: (v) => (scale = v), inputStack: () => stack })
    const key = (k: string, code: string, mods: Partial<KeyboardEventInit> = {}) => {
      const e = new KeyboardEvent('keydown', { key: k, code, ...mods, cancelable: true })
      handle(e)
      return e
    }
    expect(key('=', 'Equal', { ctrlKey: true }).defaultPrevented).toBe(true)
    expect(scale).toBe(1.2)
    key('-', 'Minus', { ctrlKey: true })
    expect(scale).toBe(1.1)
    key(',', 'Comma', { ctrlKey: true })
    key('ArrowRight', 'ArrowRight')
    stack.push('MessageBox')
    key('ArrowLeft', 'ArrowLeft')
    expect(mock.emitted.map((e) => [e.event, e.target, (e.payload as any)?.key])).toEqual([
      ['app-open-preferences', 'main', undefined],
      ['global-keydown', 'main', 'ArrowRight'],
    ])
  })
})
