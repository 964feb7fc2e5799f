// @vitest-environment happy-dom
// The album panel against the mock host: its rows, choosing an album for the content view, and
// adding an album from a folder, which queues the new album's scan.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import AlbumList from '../src/components/sidebar/AlbumList.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { useLibraryStore } from '../src/stores/library'
import { useToastStore } from '../src/stores/toast'
import { useIndexQueueRunner } from '../src/albums/useIndexQueueRunner'
import { albumNameFromPath } from '../src/albums/addAlbum'
import { resolveView } from '../src/content/viewQuery'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
/** The library's albums as the back end holds them; `add_album` handlers append to it. */
let stored: Record<string, unknown>[]
const ALBUMS = [
  { id: 1, name: 'Trips', path: '/p/trips', is_accessible: true },
  { id: 2, name: 'Family', path: '/p/family', is_accessible: true },
  { id: 3, name: 'Old disk', path: '/mnt/old', is_accessible: false },
]

beforeEach(() => {
  setActivePinia(createPinia())
  // The open trees of one test are not the next one's.
  localStorage.clear()
  stored = ALBUMS.map((a) => ({ ...a }))
  mock = createMockHost({
    commands: {
      get_all_albums: () => stored,
      get_album: ({ albumId }: any) => stored.find((a) => a.id === albumId) ?? null,
      get_index_recovery_info: null,
      index_album: null,
      get_album_visible_counts: { 1: 1234, 2: 0 },
      get_folder_favorite: false,
      get_folder_search_excluded: false,
    },
  })
  setBridge(mock.bridge)
  useLibraryStore()._libraryId = 'L1'
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
const mounted: { unmount(): void }[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  setBridge(null)
})

/** The list as the main window has it: beside a content view that runs the scan queue. */
async function mountList() {
  const Window = defineComponent({
    setup() {
      useIndexQueueRunner()
      return () => h(AlbumList)
    },
  })
  const w = mount(Window, { global: { plugins: [i18n] } })
  mounted.push(w)
  await flushPromises()
  return w
}

/** "New album": the folder dialog, then the album editor, whose OK makes the album. */
async function addThroughEditor(w: Awaited<ReturnType<typeof mountList>>) {
  await w.get('[data-testid="album-add"]').trigger('click')
  await flushPromises()
  const ok = w.find('[data-testid="album-edit-ok"]')
  if (!ok.exists()) return
  await ok.trigger('click')
  await flushPromises()
}

describe('the album list', () => {
  it('shows a row per album with its count, off-line badge and scan state', async () => {
    const library = useLibraryStore()
    Object.assign(library.index, { albumQueue: [2, 1], status: 1 })
    const w = await mountList()
    const rows = w.findAll('[data-testid^="album-row-"]')
    expect(rows.map((r) => r.text())).toEqual([expect.stringContaining('Trips'), expect.stringContaining('Family'), expect.stringContaining('Old disk')])
    expect(w.get('[data-testid="album-row-1"] [data-testid="album-count"]').text()).toBe('1,234')
    expect(w.get('[data-testid="album-row-2"] [data-testid="album-count"]').text()).toBe('')
    expect(mock.callsOf('index_album')).toEqual([expect.objectContaining({ albumId: 2 })])
    expect(w.get('[data-testid="album-row-2"]').attributes('data-scan-state')).toBe('scanning')
    expect(w.get('[data-testid="album-row-1"]').attributes('data-scan-state')).toBe('queued')
    expect(w.get('[data-testid="album-row-1"] [data-testid="album-scan-1"]').attributes('title')).toBe('Queued for scan')
    expect(w.get('[data-testid="album-row-3"]').attributes('data-scan-state')).toBe('complete')
    expect(w.find('[data-testid="album-row-3"] [data-testid="album-offline"]').text()).toBe('Offline')
    expect(w.find('[data-testid="album-row-1"] [data-testid="album-offline"]').exists()).toBe(false)
  })

  it('a click shows the album in the content view', async () => {
    mock.on('check_album_accessibility', true)
    const library = useLibraryStore()
    const w = await mountList()
    const tick = library.album.activateTick
    await w.get('[data-testid="album-row-2"]').trigger('click')
    expect(library.album).toMatchObject({ id: 2, folderPath: '/p/family', selected: true, activateTick: tick + 1 })
    expect(w.get('[data-testid="album-row-2"]').attributes('aria-selected')).toBe('true')
    const view = await resolveView({ sidebarIndex: 1, pane: 'main', state: library.$state, showSubfolderFiles: true }, (k) => k)
    expect(view).toMatchObject({ kind: 'query', title: ['Family'], own: { searchAllSubfolders: '/p/family' } })
  })

  it('reloads when the albums were refreshed in this library, not in another one', async () => {
    const w = await mountList()
    const before = mock.callsOf('get_all_albums').length
    mock.fire('albums-refreshed', { libraryId: 'L2' })
    await flushPromises()
    expect(mock.callsOf('get_all_albums').length).toBe(before)
    mock.fire('albums-refreshed', { libraryId: 'L1' })
    await flushPromises()
    expect(mock.callsOf('get_all_albums').length).toBe(before + 1)
    expect(w.findAll('[data-testid^="album-row-"]')).toHaveLength(3)
  })

  it('a finished scan of one of its albums brings that album\'s new count', async () => {
    const w = await mountList()
    expect(w.get('[data-testid="album-row-1"] [data-testid="album-count"]').text()).toBe('1,234')
    mock.on('get_album_visible_counts', { 1: 1300, 2: 24 })
    mock.fire('index_finished', { album_id: 2, library_id: 'L1' })
    await flushPromises()
    expect(w.get('[data-testid="album-row-2"] [data-testid="album-count"]').text()).toBe('24')
    expect(w.get('[data-testid="album-row-1"] [data-testid="album-count"]').text()).toBe('1,300')
  })
})

describe('adding an album', () => {
  const NEW = { id: 9, name: 'My Trips', path: '/home/u/My Trips', is_accessible: true }

  beforeEach(() => {
    mock.on('plugin:dialog|open', '/home/u/My Trips')
  })

  it('names the album after its folder, selects it and scans it through the queue', async () => {
    mock.on('add_album', () => (stored.push(NEW), NEW))
    const library = useLibraryStore()
    const w = await mountList()
    await addThroughEditor(w)
    expect(mock.callsOf('plugin:dialog|open')[0]).toMatchObject({ options: { directory: true, title: 'Select folder' } })
    expect(mock.callsOf('add_album')).toEqual([
      { folderPath: '/home/u/My Trips', name: 'My Trips', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] },
    ])
    expect(library.album).toMatchObject({ id: 9, folderPath: '/home/u/My Trips', selected: true })
    expect(library.index.albumQueue).toEqual([9])
    expect(library.index.status).toBe(1)
    expect(mock.callsOf('index_album')).toEqual([expect.objectContaining({ albumId: 9, skipFilePath: null })])
    expect(mock.emitted.map((e) => e.event)).toEqual(expect.arrayContaining(['albums-refreshed', 'library-total-refreshed']))
    expect(w.find('[data-testid="album-row-9"]').exists()).toBe(true)
    expect(w.get('[data-testid="album-row-9"]').attributes('data-scan-state')).toBe('scanning')
  })

  it('shows the back end\'s error and queues nothing when the album cannot be made', async () => {
    mock.on('add_album', () => {
      throw 'The folder is already part of an album'
    })
    const library = useLibraryStore()
    const w = await mountList()
    await addThroughEditor(w)
    expect(useToastStore().toasts.map((t) => [t.type, t.message])).toEqual([
      ['error', 'Could not save the album: The folder is already part of an album'],
    ])
    // The editor stays open with what was typed, so nothing is lost.
    expect(w.find('[data-testid="album-edit-ok"]').exists()).toBe(true)
    expect(library.index.albumQueue).toEqual([])
    expect(library.index.status).toBe(0)
    expect(library.album.selected).toBe(false)
    expect(mock.callsOf('index_album')).toEqual([])
    expect(mock.emitted.map((e) => e.event)).not.toContain('albums-refreshed')
  })

  it('an empty answer is a failure of its own', async () => {
    mock.on('add_album', null, { asIs: true })
    const w = await mountList()
    await addThroughEditor(w)
    expect(useToastStore().toasts.map((t) => t.message)).toEqual(['Could not save the album: Could not create album'])
    expect(useLibraryStore().index.albumQueue).toEqual([])
  })

  it('a cancelled folder dialog adds nothing', async () => {
    mock.on('plugin:dialog|open', null)
    mock.on('add_album', NEW)
    const w = await mountList()
    await w.get('[data-testid="album-add"]').trigger('click')
    await flushPromises()
    expect(mock.callsOf('add_album')).toEqual([])
    expect(useToastStore().toasts).toEqual([])
  })

  it.each([
    ['/home/u/My Trips', 'My Trips'],
    ['/home/u/My Trips/', 'My Trips'],
    ['C:\\Photos\\2024', '2024'],
    ['/', '/'],
  ])('%s is named %s', (path, name) => expect(albumNameFromPath(path)).toBe(name))
})

describe('the album list\'s menus, drops, filter and keys', () => {
  const NEW = { id: 9, name: 'My Trips', path: '/home/u/My Trips', is_accessible: true }
  beforeEach(() => {
    mock.on('check_album_accessibility', true)
    mock.on('is_directory_accessible', true)
    mock.on('cancel_indexing', null)
    mock.on('fetch_folder', ({ path }: any) => ({
      id: null, name: String(path).split('/').pop(), path, has_subfolders: true,
      children: path === '/p/trips' ? [{ id: null, name: '2024', path: '/p/trips/2024', has_subfolders: true }] : [],
    }))
  })
  const drop = async (w: Awaited<ReturnType<typeof mountList>>, uris: string) => {
    const dataTransfer = { types: ['text/uri-list'], getData: (k: string) => (k === 'text/uri-list' ? uris : '') }
    await w.get('[data-testid="album-list"]').trigger('drop', { dataTransfer })
    await flushPromises()
  }

  it('a dropped folder becomes an album with the new-album filters and is queued', async () => {
    mock.on('add_album', () => (stored.push(NEW), NEW))
    const w = await mountList()
    await drop(w, 'file:///home/u/My%20Trips\r\n')
    expect(mock.callsOf('add_album')).toEqual([
      { folderPath: '/home/u/My Trips', name: 'My Trips', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: [] },
    ])
    expect(useLibraryStore().index.albumQueue).toEqual([9])
  })

  it.each([
    ['file:///p', 'This folder overlaps another album'],
    ['file:///p/trips/', 'This album already exists'],
    ['file://nas/share/photos', 'Only folders can be added as albums'],
  ])('a drop of %s adds nothing: %s', async (uri, text) => {
    mock.on('add_album', NEW)
    const w = await mountList()
    await drop(w, uri)
    expect(mock.callsOf('add_album')).toEqual([])
    expect(useToastStore().toasts.map((t) => t.message)).toEqual([text])
  })

  const openMenu = async (w: Awaited<ReturnType<typeof mountList>>, id: number) => {
    await w.get(`[data-testid="album-row-${id}"]`).trigger('contextmenu')
    await flushPromises()
    return [...document.querySelectorAll('[data-context-menu] [data-menu-id]')] as HTMLElement[]
  }

  it('the album menu offers scan or pause as the queue says, and removing the scanning album cancels it first', async () => {
    mock.on('remove_album', null)
    const library = useLibraryStore()
    Object.assign(library.index, { albumQueue: [1], status: 1 })
    const w = await mountList()
    const items = await openMenu(w, 1)
    expect(items.map((e) => e.dataset.menuId)).toEqual(['edit', 'import-folder', 'pause', 'remove'])
    items[3].click()
    await flushPromises()
    expect(w.find('[role="dialog"]').text()).toContain('Remove album')
    const okButton = w.findAll('[role="dialog"] button').find((b) => b.classes().includes('btn-error') || b.text() === 'Remove')
    await okButton!.trigger('click')
    await flushPromises()
    const cmds = mock.calls.map((c) => c.cmd)
    expect(cmds.indexOf('cancel_indexing')).toBeLessThan(cmds.indexOf('remove_album'))
    expect(library.index).toMatchObject({ albumQueue: [], status: 0, phase: 'discovering', discovered: 0 })
    expect(w.find('[data-testid="album-row-1"]').exists()).toBe(false)
    // The album before it is gone too; the first one left is selected.
    expect(library.album.id).toBe(2)
  })

  it('the menu of another album chooses it; the menu of the album shown leaves the content as it is', async () => {
    const library = useLibraryStore()
    const w = await mountList()
    await w.get('[data-testid="album-row-2"]').trigger('click')
    const tick = library.album.activateTick
    for (const open of [() => openMenu(w, 2), () => w.get('[data-testid="album-row-2"] [data-testid="album-menu-button"]').trigger('click')]) {
      await open()
      await flushPromises()
      expect(library.album).toMatchObject({ id: 2, selected: true, activateTick: tick })
    }
    await openMenu(w, 1)
    expect(library.album).toMatchObject({ id: 1, selected: true, activateTick: tick + 1 })
  })

  it('an unreachable album cannot be scanned from its menu', async () => {
    mock.on('check_album_accessibility', false)
    const w = await mountList()
    const items = await openMenu(w, 3)
    expect(items.find((e) => e.dataset.menuId === 'scan')?.getAttribute('aria-disabled')).toBe('true')
  })

  it('a stored reorder (answered null) keeps the new order without a reload', async () => {
    mock.on('reorder_albums', null)
    const w = await mountList()
    const before = mock.callsOf('get_all_albums').length
    await (w.findComponent(AlbumList).vm as any).$.setupState.moveAlbum(0, 2)
    await flushPromises()
    expect(mock.callsOf('get_all_albums').length).toBe(before)
    expect(w.findAll('[data-testid^="album-row-"]').map((r) => r.attributes('data-testid'))).toEqual(['album-row-2', 'album-row-3', 'album-row-1'])
  })

  it('a refused reorder reloads the list', async () => {
    mock.on('reorder_albums', () => {
      throw 'locked'
    })
    const w = await mountList()
    const before = mock.callsOf('get_all_albums').length
    await (w.findComponent(AlbumList).vm as any).$.setupState.moveAlbum(0, 2)
    await flushPromises()
    expect(mock.callsOf('reorder_albums')).toEqual([{ items: [{ id: 2, displayOrder: 0 }, { id: 3, displayOrder: 1 }, { id: 1, displayOrder: 2 }] }])
    expect(mock.callsOf('get_all_albums').length).toBe(before + 1)
    expect(w.findAll('[data-testid^="album-row-"]').map((r) => r.attributes('data-testid'))).toEqual(['album-row-1', 'album-row-2', 'album-row-3'])
  })

  it('the folder filter hides albums without matches and opens the others down to them', async () => {
    vi.useFakeTimers()
    mock.on('get_all_album_folders', [
      { album_id: 1, path: '/p/trips/2024', name: '2024' },
      { album_id: 2, path: '/p/family/rome', name: 'rome' },
    ])
    mock.on('fetch_folder', ({ path }: any) => ({
      id: null, name: 'family', path, children: [{ id: null, name: 'rome', path: '/p/family/rome', has_subfolders: false, children: [] }],
    }))
    const w = await mountList()
    await w.get('[data-testid="album-filter"]').setValue('rom')
    await vi.advanceTimersByTimeAsync(149)
    expect(w.findAll('[data-testid^="album-row-"]')).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(w.findAll('[data-testid^="album-row-"]').map((r) => r.attributes('data-testid'))).toEqual(['album-row-2'])
    expect(w.findAll('[data-testid="folder-row"]').map((r) => r.attributes('data-path'))).toEqual(['/p/family', '/p/family/rome'])
    await w.get('[data-testid="album-filter"]').setValue('paris')
    await vi.advanceTimersByTimeAsync(150)
    expect(w.get('[data-testid="album-no-folders"]').text()).toBe('No folders found')
    await w.get('[data-testid="album-filter"]').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(w.findAll('[data-testid^="album-row-"]')).toHaveLength(3)
    vi.useRealTimers()
  })

  it('Down then Right goes from the list into the selected album\'s tree', async () => {
    mock.on('select_folder', ({ folderPath }: any) => ({ id: 11, path: folderPath }))
    const library = useLibraryStore()
    const w = await mountList()
    await w.get('[data-testid="album-list"]').trigger('keydown', { key: 'ArrowDown' })
    expect(library.album).toMatchObject({ id: 1, selected: true })
    await w.get('[data-testid="album-list"]').trigger('keydown', { key: 'ArrowRight' })
    await new Promise((r) => setTimeout(r, 40))
    await flushPromises()
    expect(library.album).toMatchObject({ id: 1, folderPath: '/p/trips', selected: false, folderId: 11 })
    expect(w.findAll('[data-testid="folder-row"]').map((r) => r.attributes('data-path'))).toEqual(['/p/trips', '/p/trips/2024'])
  })
})

describe('the open folders of the album trees', () => {
  // Album 1's folders on disk: each folder lists its subfolders.
  const TREE: Record<string, string[]> = {
    '/p/trips': ['2023', '2024'],
    '/p/trips/2023': ['spring'],
    '/p/trips/2023/spring': [],
    '/p/trips/2024': ['paris', 'rome'],
    '/p/trips/2024/paris': [],
    '/p/trips/2024/rome': [],
    '/p/family': [],
  }
  const node = (path: string) => ({ id: null, name: path.split('/').pop(), path, has_subfolders: (TREE[path] ?? []).length > 0 })
  beforeEach(() => {
    mock.on('check_album_accessibility', true)
    mock.on('is_directory_accessible', true)
    mock.on('select_folder', ({ folderPath }: any) => ({ id: 12, path: folderPath }))
    mock.on('fetch_folder', ({ path }: any) => ({ ...node(path), children: (TREE[path] ?? []).map((c) => node(`${path}/${c}`)) }))
  })
  const rowPaths = (w: Awaited<ReturnType<typeof mountList>>) => w.findAll('[data-testid="folder-row"]').map((r) => r.attributes('data-path'))
  const arrow = async (w: Awaited<ReturnType<typeof mountList>>, path: string) => {
    await w.get(`[data-testid="folder-row"][data-path="${path}"] [data-testid="folder-arrow"]`).trigger('click')
    await flushPromises()
  }
  /** The user opens album 1, then 2023 and 2024, and chooses a folder. */
  async function openSome(w: Awaited<ReturnType<typeof mountList>>, chosen = '/p/trips/2024/rome') {
    await w.get('[data-testid="album-row-1"]').trigger('dblclick')
    await flushPromises()
    await arrow(w, '/p/trips/2023')
    await arrow(w, '/p/trips/2024')
    await w.get(`[data-testid="folder-row"][data-path="${chosen}"]`).trigger('click')
    // The choice reaches the library store through timers and answers whose order a loaded
    // machine can change: wait for it rather than for a fixed time.
    await vi.waitFor(() => expect(useLibraryStore().album).toMatchObject({ id: 1, folderPath: chosen }), { timeout: 5000 })
    await flushPromises()
  }
  const OPEN = ['/p/trips', '/p/trips/2023', '/p/trips/2023/spring', '/p/trips/2024', '/p/trips/2024/paris', '/p/trips/2024/rome']

  it('open and close from the album row\'s arrow, which leaves the chosen album as it was', async () => {
    const w = await mountList()
    const before = { ...useLibraryStore().album }
    const albumArrow = w.get('[data-testid="album-arrow-1"]')
    expect(albumArrow.attributes('aria-expanded')).toBe('false')
    await albumArrow.trigger('click')
    await flushPromises()
    expect(rowPaths(w)).toEqual(['/p/trips', '/p/trips/2023', '/p/trips/2024'])
    expect(w.get('[data-testid="album-arrow-1"]').attributes('aria-expanded')).toBe('true')
    expect(useLibraryStore().album).toEqual(before)
    await w.get('[data-testid="album-arrow-1"]').trigger('click')
    await flushPromises()
    expect(rowPaths(w)).toEqual([])
  })

  it('stay open, with the chosen folder, when the album\'s scan ends and its tree reloads', async () => {
    const w = await mountList()
    await openSome(w)
    expect(rowPaths(w)).toEqual(OPEN)
    const fetches = mock.callsOf('fetch_folder').length
    mock.fire('index_finished', { album_id: 1, library_id: 'L1' })
    await flushPromises()
    expect(mock.callsOf('fetch_folder').length).toBeGreaterThan(fetches)
    expect(rowPaths(w)).toEqual(OPEN)
    expect(w.get('[data-testid="folder-row"][data-path="/p/trips/2024/rome"]').classes()).toContain('folder-row-active')
    expect(useLibraryStore().album).toMatchObject({ id: 1, folderPath: '/p/trips/2024/rome', selected: false })
  })

  it('open again after a restart in the same library, and only there', async () => {
    const w = await mountList()
    await openSome(w, '/p/trips/2023/spring')
    expect(rowPaths(w)).toEqual(OPEN)
    const saved = { ...useLibraryStore().album }
    /** The next run: the list closes, and a new window opens with the library state the back end kept. */
    const restartIn = async (libraryId: string, album: Partial<typeof saved> = {}) => {
      for (const m of mounted.splice(0)) m.unmount()
      setActivePinia(createPinia())
      Object.assign(useLibraryStore(), { _libraryId: libraryId })
      Object.assign(useLibraryStore().album, album)
      return mountList()
    }
    const again = await restartIn('L1', saved)
    expect(rowPaths(again)).toEqual(OPEN)
    expect(again.get('[data-testid="folder-row"][data-path="/p/trips/2023/spring"]').classes()).toContain('folder-row-active')
    expect(again.find('[data-testid="folder-tree-2"]').exists()).toBe(false)
    // A folder closed then stays closed at the next run.
    await arrow(again, '/p/trips/2024')
    const third = await restartIn('L1', saved)
    expect(rowPaths(third)).toEqual(OPEN.filter((p) => !p.startsWith('/p/trips/2024/')))
    const other = await restartIn('L2')
    expect(rowPaths(other)).toEqual([])
  })

  it('a stored folder that is gone, and unreadable stored text, open nothing and break nothing', async () => {
    localStorage.setItem('vyx.albumTree.expanded.L1', JSON.stringify({ albums: [1, 'x'], folders: ['/p/trips/2022', '/p/trips/2024/', 7] }))
    const w = await mountList()
    expect(rowPaths(w)).toEqual(['/p/trips', '/p/trips/2023', '/p/trips/2024', '/p/trips/2024/paris', '/p/trips/2024/rome'])
    expect(JSON.parse(localStorage.getItem('vyx.albumTree.expanded.L1')!)).toEqual({ albums: [1], folders: ['/p/trips', '/p/trips/2024'] })
    w.unmount()
    mounted.splice(0)
    localStorage.setItem('vyx.albumTree.expanded.L1', '{not json')
    const again = await mountList()
    expect(rowPaths(again)).toEqual([])
  })
})
