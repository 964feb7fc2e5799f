// @vitest-environment happy-dom
// The list of an album while it is scanned: paced growth, loading around what is visible, and
// the content view switching to it while the shown album is the queue's head.
import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createLiveScan, liveScanQuery, GROW_INTERVAL_MS } from '../src/content/liveScan'
import type { Slot } from '../src/content/paging'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { SidebarView } from '../src/home/sidebar'
import { file, freshMockHost, mountContentList, wait } from './contentFixture'

const host = freshMockHost()

/** The mock host of album 7, "Trips", whose scan the queue starts. */
function scanningAlbumHost() {
  const mock = host()
  mock.on('get_album', { id: 7, name: 'Trips', path: '/p/trips' })
  mock.on('get_all_albums', [{ id: 7, name: 'Trips', path: '/p/trips' }])
  mock.on('get_folder_favorite', false)
  mock.on('get_folder_search_excluded', false)
  mock.on('sync_album_folder_mtimes', { dirty_folder_count: 0, new_folder_count: 0, new_file_count: 0, updated_file_count: 0, deleted_file_count: 0, rename_count: 0, deleted_folder_count: 0, folder_path_migrations: [] })
  mock.on('get_index_recovery_info', null)
  mock.on('index_album', null)
  return mock
}

describe('the live scan list', () => {
  it('grows to what was discovered with one placeholder per file, never twice within 300 ms, ending at the last count', async () => {
    vi.useFakeTimers()
    let t = 0
    const slots: Slot[] = []
    const sizes: number[] = []
    const growTimes: number[] = []
    const live = createLiveScan({ albumId: 7, slots, fetch: async () => [], onChange: () => (sizes.push(slots.length), growTimes.push(t)), now: () => t })
    live.onDiscovered(120)
    expect(slots.map((s) => s.id).slice(0, 2)).toEqual(['scan-ph-7-0', 'scan-ph-7-1'])
    expect(slots.at(-1)!.id).toBe('scan-ph-7-119')
    for (const n of [130, 150, 170, 200, 240]) {
      t += 50
      await vi.advanceTimersByTimeAsync(50)
      live.onDiscovered(n)
    }
    t += GROW_INTERVAL_MS
    await vi.advanceTimersByTimeAsync(GROW_INTERVAL_MS)
    expect(sizes).toEqual([120, 240])
    expect(growTimes[1] - growTimes[0]).toBeGreaterThanOrEqual(GROW_INTERVAL_MS)
    live.dispose()
  })

  it('loads the placeholders around the visible range 80 ms after a change, once', async () => {
    vi.useFakeTimers()
    const slots: Slot[] = []
    const asked: [number, number][] = []
    const live = createLiveScan({
      albumId: 7, slots, onChange: () => undefined,
      fetch: async (offset, limit) => (asked.push([offset, limit]), Array.from({ length: limit }, (_, k) => file(offset + k + 1))),
    })
    live.onDiscovered(1000)
    live.onVisible(400, 439)
    await vi.advanceTimersByTimeAsync(79)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked).toEqual([[200, 440]])
    live.poke()
    await vi.advanceTimersByTimeAsync(80)
    expect(asked).toHaveLength(1)
    live.dispose()
  })

  it('asks for the album\'s tree in scan order', () => {
    expect(liveScanQuery('/p/trips')).toMatchObject({ searchAllSubfolders: '/p/trips', sortType: 9, sortOrder: 0 })
  })

  it('the content view shows the scanning album live, grows with the scan and allows no selection mode', async () => {
    const mock = scanningAlbumHost()
    const library = useLibraryStore()
    const { w } = await mountContentList(mock, 0, (a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, 30 - a.offset)) }, (_, k) => file(a.offset + k + 1)))
    useConfigStore().main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, folderPath: '/p/trips', selected: true })
    Object.assign(library.index, { albumQueue: [7], status: 1, discovered: 0 })
    for (let i = 0; i < 6; i++) {
      await flushPromises()
      await wait(60)
    }
    library.index.discovered = 30
    for (let i = 0; i < 8; i++) {
      await flushPromises()
      await wait(60)
    }
    expect(w.get('[data-testid="content"]').attributes('data-total')).toBe('30')
    const scanQueries = mock.callsOf('get_query_files').filter((a: any) => a.params.sortType === 9)
    expect(scanQueries.length).toBeGreaterThan(0)
    expect(scanQueries[0].params).toMatchObject({ searchAllSubfolders: '/p/trips', sortOrder: 0 })
    expect(w.get('[data-testid="selection-button"]').attributes('disabled')).toBeDefined()
    w.unmount()
  }, 20_000)

  it('the file focused before the shown album\'s scan is focused again after it, though the scan view lists files in another order', async () => {
    const mock = scanningAlbumHost()
    mock.on('get_query_file_position', (a: any) => a.fileId - 1)
    // The grid lays out tiles only in a box of some size.
    const sizes = { clientWidth: 1000, clientHeight: 600 }
    const saved = Object.keys(sizes).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const)
    for (const [k, v] of Object.entries(sizes)) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => v })
    onTestFinished(() => {
      for (const [k, d] of saved) {
        if (d) Object.defineProperty(HTMLElement.prototype, k, d)
        else delete (HTMLElement.prototype as any)[k]
      }
    })
    const library = useLibraryStore()
    // Name order lists ids 1…30; the scan order lists them backwards.
    const { w } = await mountContentList(mock, 30, (a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, 30 - a.offset)) }, (_, k) =>
      file(a.params.sortType === 9 ? 30 - (a.offset + k) : a.offset + k + 1)))
    const rounds = async (n: number) => {
      for (let i = 0; i < n; i++) {
        await flushPromises()
        await wait(60)
      }
    }
    useConfigStore().main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, folderPath: '/p/trips', selected: true })
    await rounds(8)
    await w.get('[data-index="11"]').trigger('click')
    await rounds(2)
    const focused = () => w.find('[data-active="true"]')
    expect(focused().text()).toContain('f12.jpg')
    Object.assign(library.index, { albumQueue: [7], status: 1 })
    await rounds(6)
    library.index.discovered = 30
    await rounds(8)
    expect(mock.callsOf('get_query_files').some((a: any) => a.params.sortType === 9)).toBe(true)
    Object.assign(library.index, { albumQueue: [], status: 0 })
    mock.fire('index_finished', { album_id: 7, library_id: 'L1' })
    await rounds(12)
    expect(focused().exists() && focused().text()).toContain('f12.jpg')
    w.unmount()
  }, 20_000)
})
