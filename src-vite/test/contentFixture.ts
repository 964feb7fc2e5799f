// What the content-view suites share: a fresh store, cache and mock host per test, and the
// content view mounted over a generated list of files.
import { afterEach, beforeEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import Content from '../src/components/content/Content.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { useConfigStore } from '../src/stores/config'
import { resetLibraryStateWrites, useLibraryStore } from '../src/stores/library'
import { thumbDataUrlCache } from '../src/media/thumbCache'
import { createMockHost, type MockHost } from './mock-host'

/** Registers the per-test set-up; the returned function gives the current test's mock host. */
export function freshMockHost(): () => MockHost {
  let mock: MockHost
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    mock = createMockHost()
    setBridge(mock.bridge)
    resetLibraryStateWrites()
    thumbDataUrlCache.clear()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    // The view's debounces and delays run on the test's own clock: `settle` and `wait` move it
    // on, so a test takes the time of its work, not of the delays it waits out. setImmediate stays
    // real because flushPromises is built on it.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  })
  afterEach(() => {
    vi.useRealTimers()
    setBridge(null)
    delete process.env.TZ
  })
  return () => mock
}

export const file = (id: number, extra: Record<string, unknown> = {}) =>
  ({ id, name: `f${id}.jpg`, size: 10, companion_size: 0, width: 10, height: 10, file_type: 1, rating: 0, ...extra })

/** Lets `ms` of timers run: on the test's clock when it has one, else in real time. */
export async function wait(ms: number) {
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms)
  else await new Promise((r) => setTimeout(r, ms))
}

/** Runs what the view has pending: promises, and the timers due within the next 1.1 s. */
export async function settle() {
  for (let i = 0; i < 10; i++) {
    await flushPromises()
    await wait(110)
  }
}

/**
 * The content view of the library's all-files list, over `count` generated files. `viewFirst`:
 * the view is made before the library store reads the current library, as in the main window.
 */
/** The answers of a flat list of `count` files: its count, time line, ids, pages and thumbnails. */
export function answerContentList(mock: MockHost, count: number, files?: (a: any) => unknown[]) {
  mock.on('get_query_count_and_sum', [count, count * 10])
  mock.on('get_query_time_line', [])
  mock.on('get_query_file_ids', Array.from({ length: count }, (_, i) => i + 1))
  mock.on('get_query_files', files ?? ((a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, count - a.offset)) }, (_, k) => file(a.offset + k + 1))))
  mock.on('get_file_thumbs', (a: any) => a.files.map((f: any) => ({ file_id: f.fileId, error_code: 0, thumb_data_base64: '/9j/AAAA' })))
}

export async function mountContentList(mock: MockHost, count: number, files?: (a: any) => unknown[], lastSelectedIndex = 0, viewFirst = false) {
  mock.on('get_app_config', { current_library_id: 'L1', last_selected_item_index: lastSelectedIndex })
  mock.on('get_current_library_state', null)
  mock.on('save_library_state', null)
  mock.on('set_last_selected_item_index', null)
  answerContentList(mock, count, files)
  useConfigStore().main.sidebarIndex = 0
  const library = useLibraryStore()
  if (!viewFirst) await library.init()
  const w = mount(Content, { props: { libraryEmpty: false }, global: { plugins: [i18n] }, attachTo: document.body })
  if (viewFirst) await library.init()
  await settle()
  return { w, library }
}
