// @vitest-environment happy-dom
// The first album of an empty library, made from the welcome page: the main window opens the
// album panel, which picks the folder, creates the album and queues its scan. A file of its own,
// so no timer of another main-window test can reach this window's stores.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import Home from '../src/views/Home.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { resetFirstContent } from '../src/startup'
import { resetLibraryStateWrites, useLibraryStore } from '../src/stores/library'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
const albums: Record<string, unknown>[] = []
const trips = { id: 4, name: 'Trips', path: '/p/Trips', is_accessible: true }

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  mock = createMockHost({
    commands: {
      get_app_config: { current_library_id: 'L1', libraries: [{ id: 'L1', name: 'Home' }] },
      get_current_library_state: null,
      save_library_state: null,
      is_database_corrupted: false,
      get_all_albums: () => albums,
      finish_startup: null,
      record_startup_stage: null,
      get_package_info: { name: 'Vyx' },
      set_xmp_import_settings: null,
      'plugin:dialog|open': '/p/Trips',
      add_album: () => (albums.push(trips), trips),
      get_album: trips,
      get_index_recovery_info: null,
      index_album: null,
    },
  })
  setBridge(mock.bridge)
  resetLibraryStateWrites()
  resetFirstContent()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => setBridge(null))

async function until(cond: () => boolean) {
  for (let i = 0; i < 250 && !cond(); i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 20))
  }
}

it("the welcome page's add button makes the first album, shows it and scans it", async () => {
  const library = useLibraryStore()
  const w = mount(Home, { global: { plugins: [i18n] }, attachTo: document.body })
  await library.init()
  await until(() => w.find('[data-testid="welcome-add-album"]').exists() && w.find('[data-testid="album-list"]').exists())
  await w.get('[data-testid="welcome-add-album"]').trigger('click')
  await until(() => w.find('[data-testid="album-edit-ok"]').exists())
  expect((w.get('[data-testid="album-edit-name"]').element as HTMLInputElement).value).toBe('Trips')
  await w.get('[data-testid="album-edit-ok"]').trigger('click')
  await until(() => mock.callsOf('index_album').length > 0 && !w.find('[data-testid="welcome-page"]').exists())
  expect(mock.callsOf('add_album')).toEqual([expect.objectContaining({ folderPath: '/p/Trips', name: 'Trips' })])
  expect(mock.callsOf('index_album')).toEqual([expect.objectContaining({ albumId: 4 })])
  expect(library.album).toMatchObject({ id: 4, selected: true })
  expect(w.find('[data-testid="welcome-page"]').exists()).toBe(false)
  expect(w.find('[data-testid="album-row-4"]').exists()).toBe(true)
  w.unmount()
}, 30_000)
