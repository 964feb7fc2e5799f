// @vitest-environment happy-dom
// Temporary modes of the content view (related photos, a person, the folder of a file …) with
// Back, and the in-place refresh that keeps the focused index and the rows on screen.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import {
  cameraMode, folderMode, inMapBounds, mapAreaFiles, personMode, similarMode, temporaryTitleClick, type TemporaryTitleClick,
} from '../src/content/temporaryModes'
import { useConfigStore } from '../src/stores/config'
import { folderCounts } from '../src/content/folderCounts'
import { useToastStore } from '../src/stores/toast'
import { useUiStore } from '../src/stores/ui'
import { SidebarView } from '../src/home/sidebar'
import type { MenuItem } from '../src/menus/menuItems'
import { file, freshMockHost, mountContentList, settle, wait } from './contentFixture'

const host = freshMockHost()
const tr = (k: string) => (k === 'search.similar_images' ? 'Similar images' : k === 'sidebar.people' ? 'People' : k)

describe('the title of a temporary mode', () => {
  const folder = folderMode('/p/trips/2024/rome', { id: 7, path: '/p/trips', name: 'Trips' })
  it.each<[string, ReturnType<typeof folderMode>, number, TemporaryTitleClick]>([
    ['related photos, last part', similarMode({ id: 3, name: 'a.jpg' }, tr), 0, { action: 'restore' }],
    ['a camera, its make', cameraMode('Canon', 'R5'), 0, { action: 'none' }],
    ['a camera, its model', cameraMode('Canon', 'R5'), 1, { action: 'restore' }],
    ['a person', personMode({ id: 5, name: 'Ann' }, tr), 0, { action: 'people-view', person: { id: 5, name: 'Ann' } }],
    ['a folder, the album part', folder, 0, { action: 'folder', folderPath: '/p/trips' }],
    ['a folder, a middle part', folder, 1, { action: 'folder', folderPath: '/p/trips/2024' }],
    ['a folder, its own part', folder, 2, { action: 'album-view', albumId: 7, folderPath: '/p/trips/2024/rome' }],
  ])('%s', (_name, mode, depth, expected) => {
    expect(temporaryTitleClick(mode, depth)).toEqual(expected)
  })

  it('names related photos after the file and a person without a name as the people view', () => {
    expect(similarMode({ id: 3, name: 'a.jpg' }, tr).title).toEqual(['Similar images - a.jpg'])
    expect(personMode({ id: 5, name: null }, tr).title).toEqual(['People'])
    expect(folder2Title()).toEqual(['Trips', '2024', 'rome'])
  })
  const folder2Title = () => folderMode('/p/trips/2024/rome', { id: 7, path: '/p/trips/', name: 'Trips' }).title
})

describe('temporary modes on the mock host', () => {
  const withPaths = (a: any, count: number) =>
    Array.from({ length: Math.max(0, Math.min(a.limit, count - a.offset)) }, (_, k) => file(a.offset + k + 1, { file_path: `/p/f${a.offset + k + 1}.jpg`, album_id: 7 }))

  async function mountList(o: { faces?: boolean } = {}) {
    const mock = host()
    const mounted = await mountContentList(mock, 60, (a) => withPaths(a, 60))
    useUiStore().setActivePane('content')
    const config = useConfigStore()
    if (o.faces) config.settings.face = { ...(config.settings.face ?? {}), enabled: true }
    return { mock, config, ...mounted }
  }
  const key = (k: string, extra: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ...extra }))
  const grid = (w: any) => w.findComponent({ name: 'GridView' })
  const titleOf = (w: any) => w.find('[data-testid="content-title"]').text()
  async function focusTile(w: any, index: number) {
    grid(w).vm.$emit('item-clicked', index, { shiftKey: false, ctrlKey: false, metaKey: false })
    await settle()
  }
  async function runMenuEntry(w: any, index: number, id: string) {
    grid(w).vm.$emit('item-action', index, new MouseEvent('contextmenu', { clientX: 10, clientY: 10 }))
    await flushPromises()
    const find = (items: MenuItem[]): MenuItem | undefined =>
      items.map((i) => (i.id === id && !i.hidden ? i : i.children ? find(i.children) : undefined)).find(Boolean)
    const menu = w.findComponent({ name: 'ContextMenu' })
    const entry = find(menu.props('items'))
    expect(entry, `menu entry ${id}`).toBeDefined()
    entry!.action!()
    menu.vm.$emit('close')
    await settle()
  }

  it('related photos: the answer in its order without hidden albums, then Back brings the list back as it was', async () => {
    const { mock, w } = await mountList()
    mock.on('set_image_search_model', { activeModel: 0, multilingualAvailable: true })
    mock.on('search_similar_images', [file(40, { name: 'x.jpg' }), file(9, { album_visible: false }), file(12), file(3)])
    await focusTile(w, 4)
    const queriesBefore = mock.callsOf('get_query_count_and_sum').length
    key('s', { code: 'KeyS' })
    await settle()
    const search = mock.callsOf('search_similar_images')
    expect(search).toEqual([{ params: { searchText: '', fileId: 5, threshold: 0.7, fileType: 0 }, libraryId: 'L1' }])
    expect(titleOf(w)).toContain('Similar images - f5.jpg')
    expect(grid(w).props('files').map((f: any) => f.id)).toEqual([40, 12, 3])
    expect(w.find('[data-testid="content-back"]').exists()).toBe(true)
    await w.find('[data-testid="content-back"]').trigger('click')
    await settle()
    // The kept list returns without asking the back end again, focus and all.
    expect(mock.callsOf('get_query_count_and_sum').length).toBe(queriesBefore)
    expect(grid(w).props('files')).toHaveLength(60)
    expect(grid(w).props('selectedItemIndex')).toBe(4)
    expect(w.find('[data-testid="content-back"]').exists()).toBe(false)
    w.unmount()
  }, 30_000)

  it('a failed search shows the failed-search state; Escape leaves the mode', async () => {
    const { mock, w } = await mountList()
    mock.on('search_similar_images', () => {
      throw 'Command search_similar_images not found'
    })
    await focusTile(w, 1)
    await runMenuEntry(w, 1, 'search-similar')
    expect(grid(w).props('emptyMessage')).toBe('Image search failed')
    key('Escape', { code: 'Escape' })
    await settle()
    expect(grid(w).props('files')).toHaveLength(60)
    expect(w.find('[data-testid="content-back"]').exists()).toBe(false)
    w.unmount()
  }, 30_000)

  it('find this person: no recognised person on the file → a notice and no mode', async () => {
    const { mock, w, config } = await mountList({ faces: true })
    mock.on('get_faces_for_file', [{ person_id: null }, { person_id: 0 }])
    // The notice lasts 1.2 s, less than a loaded machine may take to get here: its call is what counts.
    const shown = vi.spyOn(useToastStore(getActivePinia()), 'show')
    await focusTile(w, 0)
    await runMenuEntry(w, 0, 'find-person')
    expect(shown).toHaveBeenCalledWith('No photos of this person', 'info')
    expect(w.find('[data-testid="content-back"]').exists()).toBe(false)
    expect(grid(w).props('files')).toHaveLength(60)
    w.unmount()
    // The notice's own timer runs a store action, which would make this test's store the active one.
    await wait(1300)
  }, 30_000)

  it('a person mode lists that person flat, whatever the favourites and grouping settings; its title leads to the people view', async () => {
    const { mock, w, library, config } = await mountList({ faces: true })
    mock.on('get_faces_for_file', (a: any) => (a.fileId === 1 ? [{ person_id: null }, { person_id: 5, person_name: 'Ann' }] : []))
    mock.on('get_grouped_query_rows', (a: any) => ({
      rows: [{ type: 'group', rowId: 'group-row-g', groupId: 'g', label: 'g', count: 60, size: 0 },
        ...withPaths({ offset: 0, limit: 60 }, 60).map((f: any, k) => ({ type: 'item', rowId: `item-row-${f.id}`, groupId: 'g', fileIndex: k, file: f }))].slice(a.offset, a.offset + a.limit),
      groups: [{ groupId: 'g', label: 'g', count: 60, size: 0, rowIndex: 0 }], totalItemCount: 60, totalRowCount: 61, totalSize: 0,
    }))
    config.search.favoritesOnly = true
    config.search.groupBy = 3
    await settle()
    // Row 0 is the group's header; row 1 holds file 1.
    await focusTile(w, 1)
    await runMenuEntry(w, 1, 'find-person')
    const last = mock.callsOf('get_query_count_and_sum').at(-1) as any
    expect(last.params).toMatchObject({ personId: 5, searchFileType: 0, isFavorite: false })
    expect(titleOf(w)).toContain('Ann')
    // A click on the title's last part goes to the people view with that person.
    await w.find('[data-testid="content-title"] button').trigger('click')
    await settle()
    expect(config.main.sidebarIndex).toBe(SidebarView.PERSON)
    expect(library.person).toMatchObject({ id: 5, name: 'Ann' })
    expect(w.find('[data-testid="content-back"]').exists()).toBe(false)
    w.unmount()
  }, 30_000)

  it('from one temporary mode to another, Back returns to the list first left', async () => {
    const { mock, w, config } = await mountList({ faces: true })
    mock.on('search_similar_images', [file(30, { file_path: '/p/f30.jpg' }), file(31, { file_path: '/p/f31.jpg' })])
    mock.on('get_faces_for_file', [{ person_id: 5, person_name: 'Ann' }])
    await focusTile(w, 2)
    await runMenuEntry(w, 2, 'search-similar')
    expect(grid(w).props('files').map((f: any) => f.id)).toEqual([30, 31])
    await runMenuEntry(w, 1, 'find-person')
    expect(titleOf(w)).toContain('Ann')
    await w.find('[data-testid="content-back"]').trigger('click')
    await settle()
    expect(grid(w).props('files')).toHaveLength(60)
    expect(grid(w).props('selectedItemIndex')).toBe(2)
    w.unmount()
  }, 30_000)

  it('the folder of a file: its breadcrumb goes up the folders, and its own part to the album view with that folder', async () => {
    const { mock, w, library, config } = await mountList()
    mock.on('get_album', { id: 7, path: '/p/trips', name: 'Trips' })
    ;(w.vm as any).navigateFolder('/p/trips/2024/rome', 7)
    await settle()
    const folderQueries = () => mock.callsOf('get_query_count_and_sum').map((c: any) => c.params.searchFolder).filter(Boolean)
    expect(folderQueries()).toEqual(['/p/trips/2024/rome'])
    expect(titleOf(w)).toMatch(/Trips.*2024.*rome/)
    await w.findAll('[data-testid="content-title"] button')[1].trigger('click')
    await settle()
    expect(folderQueries()).toEqual(['/p/trips/2024/rome', '/p/trips/2024'])
    await w.findAll('[data-testid="content-title"] button')[1].trigger('click')
    await settle()
    expect(config.main.sidebarIndex).toBe(SidebarView.ALBUM)
    expect(library.album).toMatchObject({ id: 7, folderPath: '/p/trips/2024', selected: false })
    expect(mock.emitted.find((e) => e.event === 'expand-album-folder')?.payload).toEqual({ albumId: 7, folderPath: '/p/trips/2024' })
    w.unmount()
  }, 30_000)

  it('an answer that arrives after Back does not replace the restored list', async () => {
    const { mock, w } = await mountList()
    let answer: (v: unknown) => void = () => undefined
    mock.on('search_similar_images', () => new Promise((r) => (answer = r)))
    await focusTile(w, 0)
    key('s', { code: 'KeyS' })
    await settle()
    await w.find('[data-testid="content-back"]').trigger('click')
    await settle()
    answer([file(99)])
    await settle()
    expect(grid(w).props('files')).toHaveLength(60)
    w.unmount()
  }, 30_000)
})

describe('refreshing in place', () => {
  /** The album 7 "Trips" at /p/trips, reachable, with its folders. */
  const NOTHING_CHANGED = { dirty_folder_count: 0, new_folder_count: 0, new_file_count: 0, updated_file_count: 0, deleted_file_count: 0, rename_count: 0, deleted_folder_count: 0, folder_path_migrations: [] }
  function albumOnHost(mock: ReturnType<typeof host>, sync: unknown = NOTHING_CHANGED) {
    mock.on('get_album', { id: 7, path: '/p/trips', name: 'Trips' })
    mock.on('check_album_accessibility', true)
    mock.on('is_directory_accessible', true)
    mock.on('get_folder_search_excluded', false)
    mock.on('sync_album_folder_mtimes', sync)
  }

  it('a folder that changed on disk lists again with the same index focused and no empty list in between', async () => {
    const mock = host()
    let count = 50
    albumOnHost(mock)
    const { w, library } = await mountContentList(mock, count, (a: any) =>
      Array.from({ length: Math.max(0, Math.min(a.limit, count - a.offset)) }, (_, k) => file(a.offset + k + 1)))
    mock.on('get_query_count_and_sum', () => [count, count * 10])
    useConfigStore().main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, selected: true })
    await settle()
    w.findComponent({ name: 'GridView' }).vm.$emit('item-clicked', 6, {})
    await settle()
    const totals: string[] = []
    const observer = new MutationObserver(() => totals.push(String(w.find('[data-testid="content"]').attributes('data-total'))))
    observer.observe(w.find('[data-testid="content"]').element, { attributes: true, attributeFilter: ['data-total'] })
    count = 51
    mock.fire('library-total-refreshed', { source: 'album-list' })
    await settle()
    observer.disconnect()
    expect(w.findComponent({ name: 'GridView' }).props('files')).toHaveLength(51)
    expect(w.findComponent({ name: 'GridView' }).props('selectedItemIndex')).toBe(6)
    expect(totals).not.toContain('0')
    w.unmount()
  }, 30_000)

  it('a folder sync that found changes logs them, counts the folder again and lists it in place', async () => {
    const mock = host()
    let count = 30
    albumOnHost(mock, () => {
      count = 32
      return { dirty_folder_count: 1, new_folder_count: 0, new_file_count: 2, updated_file_count: 1, deleted_file_count: 0, rename_count: 0, deleted_folder_count: 0, folder_path_migrations: [] }
    })
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined)
    const { w, library } = await mountContentList(mock, count)
    mock.on('get_query_count_and_sum', () => [count, count * 10])
    useConfigStore().main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, selected: false, folderId: 3, folderPath: '/p/trips/rome' })
    await settle()
    expect(log).toHaveBeenCalledWith('folder sync: 2 new, 1 updated, 0 deleted, 0 renamed')
    expect(mock.callsOf('sync_album_folder_mtimes')).toEqual([{ albumId: 7, folderId: 3, folderPath: '/p/trips/rome', groupRawJpegPairs: false }])
    expect(w.findComponent({ name: 'GridView' }).props('files')).toHaveLength(32)
    expect(folderCounts.get('/p/trips/rome')).toBe(32)
    // The sidebar's album and library counts are told to follow.
    expect(mock.emitted.filter((e) => e.event === 'library-total-refreshed').map((e) => e.payload)).toEqual([{ source: 'content' }])
    w.unmount()
  }, 30_000)

  it('a grouped list asks first for the rows on screen, and for the last rows when those are past the new end', async () => {
    const mock = host()
    let rows = 400
    const page = (a: any) => ({
      rows: Array.from({ length: Math.max(0, Math.min(a.limit, rows - a.offset)) }, (_, k) =>
        a.offset + k === 0 ? { type: 'group', rowId: 'group-row-g', groupId: 'g', label: 'g', count: rows - 1, size: 0 }
          : { type: 'item', rowId: `item-row-${a.offset + k}`, groupId: 'g', fileIndex: a.offset + k - 1, file: file(a.offset + k) }),
      groups: [{ groupId: 'g', label: 'g', count: rows - 1, size: 0, rowIndex: 0 }],
      totalItemCount: rows - 1, totalRowCount: rows, totalSize: 0,
    })
    albumOnHost(mock)
    mock.on('get_grouped_query_rows', page)
    const config = useConfigStore()
    config.search.groupBy = 3
    const { w, library } = await mountContentList(mock, 0)
    config.main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, selected: true })
    await settle()
    const g = w.findComponent({ name: 'GridView' })
    g.vm.$emit('visible-range-update', { startIndex: 300, endIndex: 339, itemsPerPage: 40 })
    await settle()
    const offsets = () => mock.callsOf('get_grouped_query_rows').map((c: any) => c.offset)
    let before = offsets().length
    mock.fire('library-total-refreshed', { source: 'album-list' })
    await settle()
    expect(offsets()[before]).toBe(300)
    rows = 100
    before = offsets().length
    mock.fire('library-total-refreshed', { source: 'album-list' })
    await settle()
    // 300 is past the new end: the last rows are asked for instead.
    expect(offsets().slice(before, before + 2)).toEqual([300, 0])
    expect(g.props('files')).toHaveLength(100)
    w.unmount()
  }, 30_000)
})

describe('a stored grouping', () => {
  // The grouping is kept in the settings: a grouped answer the list cannot use must not leave an
  // empty grid behind at every start. The answers below are a failure and the record's keys as
  // the list once read them, which the back end never wrote.
  it.each([
    ['a failure', () => { throw 'Error while getting grouped query rows: disk I/O error' }],
    ['keys the list does not know', () => ({ rows: [], groups: [{ group_id: '1', label: '1', count: 40, size: 0, row_index: 0 }], total_item_count: 40, total_row_count: 41, total_size: 0 })],
  ])('that answers %s lists the files without groups and says so', async (_name, answer) => {
    const mock = host()
    const config = useConfigStore()
    config.search.groupBy = 2
    mock.on('get_grouped_query_rows', answer, { asIs: true })
    const shown = vi.spyOn(useToastStore(getActivePinia()), 'show')
    const { w } = await mountContentList(mock, 40)
    await settle()
    const g = w.findComponent({ name: 'GridView' })
    expect(g.props('files')).toHaveLength(40)
    expect(g.props('groups')).toBeNull()
    expect(shown).toHaveBeenCalledWith('This grouping could not be shown, so the files are listed without groups.', 'warning')
    expect(config.search.groupBy).toBe(2)
    w.unmount()
    await wait(1300)
  }, 30_000)
})

describe('map areas', () => {
  const bounds = (minLon: number, maxLon: number) => ({ gpsMinLat: 10, gpsMaxLat: 20, gpsMinLon: minLon, gpsMaxLon: maxLon })
  it.each([
    ['inside', 15, 50, bounds(40, 60), true],
    ['north of it', 25, 50, bounds(40, 60), false],
    ['east of it', 15, 70, bounds(40, 60), false],
    ['east of 170° in a range over the 180° line', 15, 175, bounds(170, -170), true],
    ['west of −170° in a range over the 180° line', 15, -175, bounds(170, -170), true],
    ['between the ends of a range over the 180° line', 15, 0, bounds(170, -170), false],
    ['without coordinates', null, null, bounds(40, 60), false],
  ])('a point %s', (_name, lat, lon, b, inside) => {
    expect(inMapBounds(lat, lon, b)).toBe(inside)
  })

  it('listed files keep the order of the ids, lose hidden albums, and outside points unless a cluster chose them', () => {
    const rec = (id: number, lon: number, extra = {}) => ({ id, gps_latitude: 15, gps_longitude: lon, ...extra })
    const records = [rec(1, 50), rec(2, 80), rec(3, 55, { album_visible: false }), rec(4, 45)]
    expect(mapAreaFiles([4, 2, 1, 3, 9], records, bounds(40, 60), false).map((f) => f.id)).toEqual([4, 1])
    expect(mapAreaFiles([4, 2, 1, 3], records, bounds(40, 60), true).map((f) => f.id)).toEqual([4, 2, 1])
  })

  it('an area of the shown list asks the same query within the bounds, flat, and is titled with its count', async () => {
    const mock = host()
    const config = useConfigStore()
    config.search.groupBy = 3
    mock.on('get_grouped_query_rows', { rows: [], groups: [], totalItemCount: 0, totalRowCount: 0, totalSize: 0 })
    const { w } = await mountContentList(mock, 40)
    mock.on('get_query_count_and_sum', (a: any) => (a.params.gpsMinLat === 10 ? [7, 70] : [40, 400]))
    ;(w.vm as any).showMapArea(bounds(40, 60))
    await settle()
    const last = mock.callsOf('get_query_count_and_sum').at(-1) as any
    expect(last.params).toMatchObject({ gpsMinLat: 10, gpsMaxLat: 20, gpsMinLon: 40, gpsMaxLon: 60 })
    expect(JSON.parse(JSON.stringify(last.params))).not.toHaveProperty('groupBy')
    expect(w.find('[data-testid="content-title"]').text()).toContain('7 photos in view')
    w.unmount()
  }, 30_000)
})
