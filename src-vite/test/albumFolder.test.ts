// @vitest-environment happy-dom
// The folder tree and the album editor against the mock host, the tree with a stub selection.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, reactive } from 'vue'
import AlbumFolder from '../src/components/sidebar/AlbumFolder.vue'
import AlbumEdit from '../src/components/sidebar/AlbumEdit.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { FOLDER_SELECTION, type FolderSelection } from '../src/albums/folderSelection'
import { createSidebarSelection } from '../src/albums/folderSelection'
import type { FolderNode } from '../src/albums/folderTree'
import { useLibraryStore } from '../src/stores/library'
import { useToastStore } from '../src/stores/toast'
import { useUiStore } from '../src/stores/ui'
import { availability } from '../src/media/availability'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
const mounted: { unmount(): void }[] = []
beforeEach(() => {
  setActivePinia(createPinia())
  availability.clear()
  mock = createMockHost({
    commands: {
      get_folder_favorite: false,
      get_folder_search_excluded: false,
      is_directory_accessible: true,
      get_all_albums: [{ id: 1, path: '/p/trips' }],
    },
  })
  setBridge(mock.bridge)
  useLibraryStore()._libraryId = 'L1'
  useUiStore().activePane = 'left-sidebar'
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  setBridge(null)
  vi.useRealTimers()
})

const n = (path: string, extra: Partial<FolderNode> = {}): FolderNode => ({ id: 7, name: path.split('/').pop()!, path, has_subfolders: true, ...extra })

/** An album tree three levels deep: trips › 2024 › rome, paris; trips › 2025 (not loaded). */
function tree(): FolderNode[] {
  // Reactive, as the album list's records are.
  return reactive([
    n('/p/trips', {
      is_expanded: true,
      children: [
        n('/p/trips/2024', { children: [n('/p/trips/2024/rome', { has_subfolders: false, children: [] }), n('/p/trips/2024/paris', { has_subfolders: false })] }),
        n('/p/trips/2025'),
        n('/p/trips/hidden', { is_excluded_from_search: true }),
      ],
    }),
  ]) as FolderNode[]
}

function stubSelection(path = '/p/trips'): FolderSelection {
  const s: FolderSelection = reactive({
    albumId: 1, folderId: null, folderPath: path, selected: false,
    selectAlbum: vi.fn((a: { id: number; path: string }) => Object.assign(s, { albumId: a.id, folderPath: a.path, selected: true })),
    selectFolder: vi.fn(async (albumId: number, f: FolderNode) => void Object.assign(s, { albumId, folderPath: f.path, selected: false })),
    expandAndSelectFolder: vi.fn(async (albumId: number, p: string) => void Object.assign(s, { albumId, folderPath: p })),
    resetSelection: vi.fn(),
  }) as FolderSelection
  return s
}

function mountTree(nodes: FolderNode[], selection: FolderSelection, props: Record<string, unknown> = {}) {
  const Host = defineComponent({
    setup: () => () => h(AlbumFolder, { children: nodes, albumId: 1, rootPath: '/p/trips', ...props }),
  })
  const w = mount(Host, { global: { plugins: [i18n], provide: { [FOLDER_SELECTION as symbol]: selection } }, attachTo: document.body })
  mounted.push(w)
  return w
}
const key = async (w: ReturnType<typeof mountTree>, k: string) => {
  await w.get('[role="tree"]').trigger('keydown', { key: k })
  await flushPromises()
}
const rowPaths = (w: ReturnType<typeof mountTree>) => w.findAll('[data-testid="folder-row"]').map((r) => r.attributes('data-path'))

describe('the folder tree', () => {
  it('walks with the keyboard: Right expands, then enters; Left collapses and goes up; Up stays on the first row', async () => {
    mock.on('fetch_folder', { path: '/p/trips/2025', children: [{ id: null, name: 'oslo', path: '/p/trips/2025/oslo', has_subfolders: false }] })
    const nodes = tree()
    const sel = stubSelection('/p/trips')
    const w = mountTree(nodes, sel)
    await key(w, 'ArrowUp')
    expect(sel.folderPath).toBe('/p/trips')
    await key(w, 'ArrowDown')
    expect(sel.folderPath).toBe('/p/trips/2024')
    await key(w, 'ArrowRight')
    expect(nodes[0].children![0].is_expanded).toBe(true)
    await key(w, 'ArrowRight')
    expect(sel.folderPath).toBe('/p/trips/2024/rome')
    // A known leaf does nothing.
    await key(w, 'ArrowRight')
    expect(sel.folderPath).toBe('/p/trips/2024/rome')
    await key(w, 'ArrowLeft')
    expect(sel.folderPath).toBe('/p/trips/2024')
    expect(nodes[0].children![0].is_expanded).toBe(false)
    await key(w, 'ArrowDown')
    await key(w, 'ArrowRight')
    expect(mock.callsOf('fetch_folder')).toEqual([{ path: '/p/trips/2025', isRecursive: false, sort: 0 }])
    expect(rowPaths(w)).toContain('/p/trips/2025/oslo')
    // An excluded folder neither expands by Right nor by a click on its arrow.
    await key(w, 'End')
    expect(sel.folderPath).toBe('/p/trips/hidden')
    await key(w, 'ArrowRight')
    expect(nodes[0].children![2].is_expanded).toBeFalsy()
    await key(w, 'Home')
    await key(w, 'ArrowLeft')
    expect(nodes[0].is_expanded).toBe(false)
    await key(w, 'ArrowLeft')
    expect(sel.selectAlbum).toHaveBeenCalledWith({ id: 1, path: '/p/trips' })
  })

  it('keeps favourite and search exclusion on an unreachable folder and disables what needs the disk', async () => {
    mock.on('is_directory_accessible', false)
    const w = mountTree(tree(), stubSelection())
    await w.findAll('[data-testid="folder-row"]')[1].trigger('contextmenu')
    await flushPromises()
    const items = [...document.querySelectorAll('[data-context-menu] [data-menu-id]')].map((e) => [e.getAttribute('data-menu-id'), e.getAttribute('aria-disabled') === 'true'])
    expect(items).toEqual([
      ['favorite', false], ['new-folder', true], ['rename', true], ['import', true], ['paste', true], ['move-copy', true], ['reveal', true],
      ['refresh', true], ['search', false], ['delete', true],
    ])
    expect(availability.isUnreachable('L1', { file_path: '/p/trips/2024/rome' })).toBe(true)
  })

  it('offers neither move nor delete on the album root; a folder deleted after its question leaves the tree', async () => {
    const entries = async (w: ReturnType<typeof mountTree>, row: number) => {
      await w.findAll('[data-testid="folder-row"]')[row].trigger('contextmenu')
      await flushPromises()
      return Object.fromEntries([...document.querySelectorAll('[data-context-menu] [data-menu-id]')].map((e) => [e.getAttribute('data-menu-id'), e.getAttribute('aria-disabled') === 'true']))
    }
    mock.on('prepare_folder_delete', 'token')
    mock.on('delete_folder', { deletedCount: 2, canDeletePermanently: false, mayHavePartiallyCompleted: false, error: null })
    const nodes = tree()
    const sel = stubSelection('/p/trips')
    const w = mountTree(nodes, sel)
    expect(await entries(w, 0)).toMatchObject({ 'move-copy': true, delete: true, import: false })
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await menuAction(w, 1, 'delete')
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('/p/trips/2024')
    expect(mock.callsOf('delete_folder')).toEqual([])
    ;(document.querySelector('[data-testid="msgbox-ok"]') as HTMLElement).click()
    await flushPromises()
    expect(mock.callsOf('delete_folder')).toEqual([{ folderPath: '/p/trips/2024', libraryId: 'L1', expectedIdentity: 'token' }])
    expect(nodes[0].children!.map((c) => c.path)).toEqual(['/p/trips/2025', '/p/trips/hidden'])
    expect(sel.folderPath).toBe('/p/trips')
  })

  async function menuAction(w: ReturnType<typeof mountTree>, row: number, id: string) {
    await w.findAll('[data-testid="folder-row"]')[row].trigger('contextmenu')
    await flushPromises()
    ;(document.querySelector(`[data-context-menu] [data-menu-id="${id}"]`) as HTMLElement).click()
    await flushPromises()
  }

  describe('a new folder', () => {
    beforeEach(() => {
      mock.on('fetch_folder', { path: '/p/trips/2024', children: [{ id: null, name: 'New folder', path: '/p/trips/2024/New folder' }, { id: null, name: 'new folder 1', path: '/p/trips/2024/new folder 1' }] })
    })

    it('proposes the first free name, does nothing for a blank or a path, and keeps the box when creating fails', async () => {
      mock.on('create_folder', () => {
        throw 'read-only'
      })
      const w = mountTree(tree(), stubSelection('/p/trips/2024'))
      await menuAction(w, 1, 'new-folder')
      const box = w.get('[data-testid="folder-edit"]')
      expect((box.element as HTMLInputElement).value).toBe('New folder 2')
      expect(useUiStore().inputStack).toEqual(['AlbumFolder-new'])
      for (const bad of ['  ', 'a/b']) {
        await box.setValue(bad)
        await box.trigger('keydown', { key: 'Enter' })
        await flushPromises()
      }
      expect(mock.callsOf('create_folder')).toEqual([])
      await box.setValue('trip')
      await box.trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(mock.callsOf('create_folder')).toEqual([{ path: '/p/trips/2024', folderName: 'trip' }])
      expect(w.get('[data-testid="folder-edit-error"]').text()).toBe('Failed to create folder.')
      expect(w.find('[data-testid="folder-edit"]').exists()).toBe(true)
      await w.get('[data-testid="folder-edit"]').trigger('keydown', { key: 'Escape' })
      expect(rowPaths(w)).not.toContain('/p/trips/2024/New folder 2')
      expect(useUiStore().inputStack).toEqual([])
    })

    it('a created folder is listed and selected', async () => {
      const sel = stubSelection('/p/trips/2024')
      mock.on('create_folder', '/p/trips/2024/trip')
      const w = mountTree(tree(), sel)
      await menuAction(w, 1, 'new-folder')
      mock.on('fetch_folder', { path: '/p/trips/2024', children: [{ id: null, name: 'trip', path: '/p/trips/2024/trip' }] })
      await w.get('[data-testid="folder-edit"]').setValue('trip')
      await w.get('[data-testid="folder-edit"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(sel.folderPath).toBe('/p/trips/2024/trip')
      expect(rowPaths(w)).toContain('/p/trips/2024/trip')
    })
  })

  describe('renaming', () => {
    it('the same name closes the box without a command', async () => {
      const w = mountTree(tree(), stubSelection('/p/trips/2024'))
      await w.get('[data-testid="folder-rename"]').trigger('click')
      await flushPromises()
      await w.get('[data-testid="folder-edit"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(mock.callsOf('rename_folder')).toEqual([])
      expect(w.find('[data-testid="folder-edit"]').exists()).toBe(false)
    })

    it('the album root reports its new path and every descendant and the selection follow', async () => {
      mock.on('rename_folder', '/p/travel')
      const nodes = tree()
      const sel = stubSelection('/p/trips/2024/rome')
      const events: unknown[] = []
      const Host = defineComponent({
        setup: () => () => h(AlbumFolder, { children: nodes, albumId: 1, rootPath: '/p/trips', onRootRenamed: (e: unknown) => events.push(e) }),
      })
      const w = mount(Host, { global: { plugins: [i18n], provide: { [FOLDER_SELECTION as symbol]: sel } }, attachTo: document.body })
      mounted.push(w)
      await menuAction(w as any, 0, 'rename')
      await w.get('[data-testid="folder-edit"]').setValue('travel')
      await w.get('[data-testid="folder-edit"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(mock.callsOf('rename_folder')).toEqual([{ folderPath: '/p/trips', newFolderName: 'travel' }])
      expect(events).toEqual([{ albumId: 1, newPath: '/p/travel' }])
      expect(nodes[0].children![0].children!.map((c) => c.path)).toEqual(['/p/travel/2024/rome', '/p/travel/2024/paris'])
      // The menu selected the root first; the selection follows it to the new path.
      expect(sel.folderPath).toBe('/p/travel')
      expect(mock.emitted.find((e) => e.event === 'albums-refreshed')?.payload).toMatchObject({ renamedFolder: { albumId: 1, oldPath: '/p/trips', newPath: '/p/travel' } })
    })
  })

  describe('refreshing from disk', () => {
    it.each([
      [{ dirty_folder_count: 1, deleted_folder_count: 1, folder_path_migrations: [] }, true, 'Folders refreshed'],
      [{ dirty_folder_count: 1, deleted_folder_count: 0, folder_path_migrations: [] }, false, 'Folders refreshed'],
      [{ dirty_folder_count: 0, deleted_folder_count: 0, refresh_error: 'locked' }, null, 'Could not refresh the folders'],
      [{ dirty_folder_count: 1, deleted_folder_count: 0, refresh_error: 'Failed to synchronize 2 file(s)' }, true, 'Folders refreshed; 2 files could not be read'],
    ])('%j → refresh-content treeChanged %s and %s', async (answer, treeChanged, text) => {
      mock.on('refresh_album_folders', answer)
      mock.on('fetch_folder', { path: '/p/trips/2024', children: [{ id: null, name: 'new', path: '/p/trips/2024/new', children: [] }] })
      const nodes = tree()
      const w = mountTree(nodes, stubSelection('/p/trips/2024'))
      // Recorded as shown: on a loaded machine a toast's own timer can remove it before the check.
      const shown: string[] = []
      useToastStore().$onAction(({ name, args }) => { if (name === 'show') shown.push(args[0] as string) })
      await menuAction(w, 1, 'refresh')
      const refresh = mock.emitted.filter((e) => e.event === 'refresh-content')
      expect(refresh.map((e) => (e.payload as any).treeChanged)).toEqual(treeChanged === null ? [] : [treeChanged])
      expect(mock.callsOf('fetch_folder')).toEqual([{ path: '/p/trips/2024', isRecursive: true, sort: 0 }])
      expect(nodes[0].children![0].children!.map((c) => c.name)).toEqual(['new'])
      expect(shown).toEqual([text])
    })

    it('an answer after a library switch is dropped', async () => {
      let answer: (v: unknown) => void = () => undefined
      mock.on('refresh_album_folders', () => new Promise((r) => (answer = r)))
      const w = mountTree(tree(), stubSelection('/p/trips/2024'))
      await menuAction(w, 1, 'refresh')
      useLibraryStore()._libraryId = 'L2'
      answer({ dirty_folder_count: 3, deleted_folder_count: 0 })
      await flushPromises()
      expect(mock.emitted.filter((e) => e.event === 'refresh-content')).toEqual([])
      expect(mock.callsOf('fetch_folder')).toEqual([])
      expect(useToastStore().toasts).toEqual([])
    })
  })

  describe('the sidebar selection', () => {
    it('a newer click wins over a slow answer, and a refused folder restores the previous selection', async () => {
      const library = useLibraryStore()
      Object.assign(library.album, { id: 1, folderPath: '/p/trips', selected: true })
      const answers: (() => void)[] = []
      const fails: ((e: unknown) => void)[] = []
      mock.on('select_folder', ({ folderPath }: any) => new Promise((resolve, reject) => {
        answers.push(() => resolve({ id: 40 + answers.length - 1, path: folderPath }))
        fails.push(reject)
      }))
      const sel = createSidebarSelection(library, useUiStore())
      const rome = n('/p/trips/2024/rome', { id: null })
      const paris = n('/p/trips/2024/paris', { id: null })
      const first = sel.selectFolder(1, rome)
      const second = sel.selectFolder(1, paris)
      await new Promise((r) => setTimeout(r, 40))
      await flushPromises()
      answers.forEach((a) => a())
      await Promise.all([first, second])
      expect(mock.callsOf('select_folder')).toEqual([{ albumId: 1, folderPath: '/p/trips/2024/paris' }])
      expect(library.album).toMatchObject({ folderPath: '/p/trips/2024/paris', folderId: 40, selected: false })
      const third = sel.selectFolder(1, rome)
      await new Promise((r) => setTimeout(r, 40))
      fails[1]('gone')
      await third
      expect(library.album).toMatchObject({ folderPath: '/p/trips/2024/paris', folderId: 40 })
    })

    it('a folder renamed on disk rewrites the node and its children', async () => {
      const library = useLibraryStore()
      mock.on('select_folder', { id: 9, path: '/p/trips/2024-italy' })
      const node = n('/p/trips/2024', { children: [n('/p/trips/2024/rome')] })
      await createSidebarSelection(library, useUiStore()).selectFolder(1, node)
      expect([node.path, node.children![0].path, library.album.folderPath]).toEqual(['/p/trips/2024-italy', '/p/trips/2024-italy/rome', '/p/trips/2024-italy'])
    })
  })
})

describe('the album editor', () => {
  const STORED = {
    id: 3, path: '/p/trips', name: 'Trips', description: '', file_types: 7, small_image_filter: 0, excluded_folders: ['a', 'b'],
    total: 10, merged_count: 1, skipped_count: 2, failed_count: 0, is_accessible: true, created_at: 1_700_000_000, modified_at: 1_700_000_000,
  }
  beforeEach(() => {
    mock.on('get_album', STORED)
    mock.on('list_album_subfolders', ['b', 'a', 'c'])
    mock.on('count_folder', [1, 40, 4000, 2, 2000, 42, 6000])
  })

  function mountEditor(props: Record<string, unknown>) {
    const w = mount(AlbumEdit, { props, global: { plugins: [i18n] }, attachTo: document.body })
    mounted.push(w)
    return w
  }
  const okText = (w: ReturnType<typeof mountEditor>) => w.get('[data-testid="album-edit-ok"]').text()
  const okDisabled = (w: ReturnType<typeof mountEditor>) => w.get('[data-testid="album-edit-ok"]').attributes('disabled') !== undefined

  it('the saved folders in another order are no filter change; one file type less is "save and scan"; no type at all is refused', async () => {
    const w = mountEditor({ albumId: 3 })
    await flushPromises()
    expect(okText(w)).toBe('OK')
    expect((w.vm as any).filtersChanged).toBe(false)
    // A ticked box leaves its type out: the label says so, and videos (2) leave the stored mask.
    expect(w.text()).toContain('Files of the ticked types are left out of the album')
    await w.get('[data-testid="album-edit-type-2"]').trigger('change')
    expect((w.get('[data-testid="album-edit-type-2"]').element as HTMLInputElement).checked).toBe(true)
    expect((w.vm as any).filters.fileTypes).toBe(5)
    expect(okText(w)).toBe('Save and scan')
    await w.get('[data-testid="album-edit-type-1"]').trigger('change')
    await w.get('[data-testid="album-edit-type-4"]').trigger('change')
    expect(w.find('[data-testid="album-edit-types-required"]').text()).toBe('Leave at least one file type unticked')
    expect(okDisabled(w)).toBe(true)
  })

  it.each([
    ['/p/trips/', 'This album already exists'],
    ['/p/trips/2024', 'This folder overlaps another album'],
    ['/p', 'This folder overlaps another album'],
    ['/q/new', ''],
  ])('a new album at %s: %j', async (folder, refusal) => {
    mock.on('get_all_albums', [{ id: 3, path: '/p/trips' }])
    const w = mountEditor({ albumId: 0, initialFolderPath: folder })
    await flushPromises()
    expect(w.find('[data-testid="album-edit-refusal"]').exists() ? w.get('[data-testid="album-edit-refusal"]').text() : '').toBe(refusal)
    expect(okDisabled(w)).toBe(refusal !== '')
  })

  it('shows this album\'s scan while it runs, and recounts from scratch when it finishes', async () => {
    vi.useFakeTimers()
    const library = useLibraryStore()
    Object.assign(library.index, { albumQueue: [3], status: 1 })
    const w = mountEditor({ albumId: 3 })
    await vi.advanceTimersByTimeAsync(400)
    expect(mock.callsOf('count_folder')).toHaveLength(2)
    expect(w.get('[data-testid="album-edit-to-scan"]').text()).toBe('42 files (6 KB)')
    mock.fire('index_progress', { album_id: 4, discovered: 1, skipped: 0, scan_total: 9 })
    mock.fire('index_progress', { album_id: 3, discovered: 40, skipped: 2, scan_total: 63, scan_total_size: 0 })
    await vi.advanceTimersByTimeAsync(0)
    expect(w.get('[data-testid="album-edit-scanning"]').text()).toContain('Scanning 42 of 63 files')
    mock.fire('index_finished', { album_id: 3 })
    await vi.advanceTimersByTimeAsync(400)
    expect(mock.callsOf('get_album')).toHaveLength(2)
    // The cache was cleared: the same filters are counted again.
    expect(mock.callsOf('count_folder')).toHaveLength(4)
  })

  it('answers OK with the trimmed values and the sorted filters', async () => {
    const w = mountEditor({ albumId: 0, initialFolderPath: '/q/My Trips' })
    await flushPromises()
    expect((w.get('[data-testid="album-edit-name"]').element as HTMLInputElement).value).toBe('My Trips')
    await w.get('[data-testid="album-edit-name"]').setValue('  Trips 2024 ')
    await w.get('[data-testid="album-edit-ok"]').trigger('click')
    expect(w.emitted('ok')).toEqual([[{
      path: '/q/My Trips', name: 'Trips 2024', description: '', isNew: true,
      filters: { fileTypes: 7, smallImageFilter: 0, excludedFolders: [] }, filtersChanged: false,
    }]])
  })
})
