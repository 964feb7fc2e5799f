// @vitest-environment happy-dom
// The filmstrip (its geometry, wheel and keys), the right panel's modes, the tile size keys, the
// page keys that the main window forwards, and the title clicks of the remaining temporary modes.
import { describe, expect, it } from 'vitest'
import { stripBox, stripCentreOffset, stripIndexesIn, stripLayout, stripWheelShift, STRIP_GAP } from '../src/content/filmstrip'
import { lensMode, locationMode, mapMode, temporaryTitleClick } from '../src/content/temporaryModes'
import { useConfigStore } from '../src/stores/config'
import { useUiStore } from '../src/stores/ui'
import { useLibraryStore } from '../src/stores/library'
import { SidebarView } from '../src/home/sidebar'
import { gridSizeFor } from '../src/content/gridLayout'
import { file, freshMockHost, mountContentList, settle, wait } from './contentFixture'
import { withElementSize } from './elementSize'

const host = freshMockHost()
withElementSize({ clientWidth: 1000, clientHeight: 600 })

describe('the filmstrip\'s tiles', () => {
  // A wide picture (2:1), a tall one (1:2, given as 2:1 turned a quarter) and a placeholder.
  const files = [file(1, { width: 200, height: 100 }), file(2, { width: 200, height: 100, rotate: 90 }), { id: 'ph-2', isPlaceholder: true }] as any[]
  const G = STRIP_GAP
  it.each([
    // position, style: the three boxes (x, y, width, height)
    [0, 0, [[G, G, 100, 100], [2 * G + 100, G, 100, 100], [3 * G + 200, G, 100, 100]]],
    [1, 1, [[G, G, 100, 100], [2 * G + 100, G, 100, 100], [3 * G + 200, G, 100, 100]]],
    [0, 2, [[G, G, 200, 100], [2 * G + 200, G, 50, 100], [3 * G + 250, G, 100, 100]]],
    [1, 3, [[G, G, 200, 100], [2 * G + 200, G, 50, 100], [3 * G + 250, G, 100, 100]]],
    // Beside the preview the tiles are the strip's width wide: 160 − 2 gaps.
    [2, 0, [[G, G, 152, 152], [G, 2 * G + 152, 152, 152], [G, 3 * G + 304, 152, 152]]],
    [3, 1, [[G, G, 152, 152], [G, 2 * G + 152, 152, 152], [G, 3 * G + 304, 152, 152]]],
    [2, 2, [[G, G, 152, 76], [G, 2 * G + 76, 152, 304], [G, 3 * G + 380, 152, 152]]],
    [3, 3, [[G, G, 152, 76], [G, 2 * G + 76, 152, 304], [G, 3 * G + 380, 152, 152]]],
  ])('position %i, style %i', (position, style, expected) => {
    const l = stripLayout(style, files, position, 100, 160)
    expect(l.sideways).toBe(position < 2)
    expect(files.map((_f, i) => { const b = stripBox(l, i); return [b.x, b.y, b.width, b.height] })).toEqual(expected)
  })

  it('are never taller than a sideways strip leaves room for', () => {
    expect(stripLayout(0, files, 1, 300, 160).across).toBe(152)
  })

  it('are found along the strip, and the focused one is centred within its ends', () => {
    const many = Array.from({ length: 1000 }, (_, i) => file(i + 1))
    const l = stripLayout(1, many, 1, 100, 160)
    expect(stripIndexesIn(l, 0, 500)).toEqual([0, 4])
    expect(stripIndexesIn(l, 52_000, 52_500)).toEqual([499, 504])
    expect(stripCentreOffset(l, 0, 500)).toBe(0)
    expect(stripCentreOffset(l, 500, 500)).toBe(G + 500 * 104 + 50 - 250)
    expect(stripCentreOffset(l, 999, 500)).toBe(l.length - 500)
  })

  it.each([
    ['a vertical wheel scrolls a sideways strip sideways', { deltaX: 0, deltaY: 120, deltaMode: 0 }, true, 120],
    ['in lines', { deltaX: 0, deltaY: -3, deltaMode: 1 }, true, -48],
    ['in pages', { deltaX: 0, deltaY: 1, deltaMode: 2 }, true, 800],
    ['a sideways wheel scrolls by itself', { deltaX: 40, deltaY: 10, deltaMode: 0 }, true, null],
    ['a strip that runs down scrolls by itself', { deltaX: 0, deltaY: 120, deltaMode: 0 }, false, null],
  ])('%s', (_name, e, sideways, shift) => {
    expect(stripWheelShift(e, sideways, 800)).toBe(shift)
  })
})

describe('the title of the other temporary modes', () => {
  const bounds = { gpsMinLat: 1, gpsMaxLat: 2, gpsMinLon: 3, gpsMaxLon: 4 }
  it.each([
    ['a map area', mapMode(bounds), 0, 'restore'],
    ['a lens, its make', lensMode('Sigma', '35mm'), 0, 'none'],
    ['a lens, its model', lensMode('Sigma', '35mm'), 1, 'restore'],
    ['a place, its region', locationMode('Bavaria', 'Munich'), 0, 'none'],
    ['a place, its name', locationMode('Bavaria', 'Munich'), 1, 'restore'],
    ['a region alone', locationMode('Bavaria'), 0, 'restore'],
  ])('%s', (_name, mode, depth, action) => {
    expect(temporaryTitleClick(mode, depth).action).toBe(action)
  })
})

const key = (k: string, extra: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ...extra }))

async function mountStrip(count = 60, position = 1) {
  const mock = host()
  const mounted = await mountContentList(mock, count)
  const config = useConfigStore()
  useUiStore().setActivePane('content')
  config.settings.grid.previewPosition = position
  config.settings.grid.viewMode = 'filmstrip'
  await settle()
  return { mock, config, ...mounted }
}

describe('the filmstrip view', () => {
  it('shows the focused file beside the strip; the arrows move both, Enter opens no quick view', async () => {
    const { w } = await mountStrip()
    expect(w.find('[data-testid="filmstrip-view"]').exists()).toBe(true)
    expect(w.find('[data-testid="grid"]').exists()).toBe(false)
    const viewer = () => w.findAllComponents({ name: 'MediaViewer' })[0]
    expect(viewer().props('mode')).toBe(1)
    expect(viewer().props('file')?.id).toBe(1)
    key('ArrowRight')
    await settle()
    expect(viewer().props('file')?.id).toBe(2)
    key('ArrowDown')
    await settle()
    expect(viewer().props('file')?.id).toBe(3)
    key('ArrowUp')
    await settle()
    expect(viewer().props('file')?.id).toBe(2)
    expect(w.find('[data-testid="film-strip"] [data-testid="tile"][data-index="1"]').exists()).toBe(true)
    key('Enter')
    await settle()
    expect(w.find('[data-testid="quick-view"]').exists()).toBe(false)
    w.unmount()
  }, 30_000)

  it('runs down beside the preview at positions 2 and 3, and an empty list shows its empty state', async () => {
    const { w, mock } = await mountStrip(40, 2)
    expect(w.get('[data-testid="film-strip"]').attributes('data-sideways')).toBe('false')
    expect(w.get('[data-testid="filmstrip-view"]').classes()).toContain('flex-row')
    mock.on('get_query_count_and_sum', [0, 0])
    mock.fire('refresh-content')
    await settle()
    expect(w.find('[data-testid="filmstrip-preview"] [data-testid="grid-empty"]').exists()).toBe(true)
    w.unmount()
  }, 30_000)

  it('with 100,000 files keeps its page of tiles small, and End asks for one page there', async () => {
    const { w, mock } = await mountStrip(100_000)
    const tiles = () => w.findAll('[data-testid="film-strip"] [data-testid="tile"], [data-testid="film-strip"] [data-testid="tile-placeholder"]').length
    expect(tiles()).toBeLessThan(60)
    const before = mock.callsOf('get_query_files').length
    key('End')
    await settle()
    await wait(500)
    await settle()
    const asked = mock.callsOf('get_query_files').slice(before) as any[]
    expect(asked.filter((a) => a.offset + a.limit >= 99_999 && a.offset <= 99_999)).toHaveLength(1)
    expect(tiles()).toBeLessThan(60)
    expect(w.findAllComponents({ name: 'MediaViewer' })[0].props('file')?.id).toBe(100_000)
    w.unmount()
  }, 30_000)

  it('turns a configured grouping off and lists the files again when it opens', async () => {
    const mock = host()
    const config = useConfigStore()
    config.search.groupBy = 3
    mock.on('get_grouped_query_rows', { rows: [], groups: [], totalItemCount: 0, totalRowCount: 0, totalSize: 0 })
    const { w } = await mountContentList(mock, 30)
    const grouped = mock.callsOf('get_grouped_query_rows').length
    const flat = mock.callsOf('get_query_count_and_sum').length
    config.settings.grid.viewMode = 'filmstrip'
    await settle()
    expect(mock.callsOf('get_grouped_query_rows')).toHaveLength(grouped)
    expect(mock.callsOf('get_query_count_and_sum').length).toBeGreaterThan(flat)
    expect(w.get('[data-testid="group-menu"]').classes()).toContain('pointer-events-none')
    w.unmount()
  }, 30_000)
})

describe('the right panel', () => {
  const panel = (w: any) => w.find('[data-testid="right-panel"]')
  it('info, then the selection button shows the selection panel, leaving closes it', async () => {
    const mock = host()
    mock.on('get_tags_for_file', [])
    mock.on('get_faces_for_file', [])
    mock.on('get_files_by_ids', [])
    const { w } = await mountContentList(mock, 20)
    const config = useConfigStore()
    expect(panel(w).exists()).toBe(false)
    await w.get('[data-testid="info-button"]').trigger('click')
    await settle()
    expect(panel(w).attributes('data-mode')).toBe('info')
    await w.get('[data-testid="selection-button"]').trigger('click')
    await settle()
    expect(panel(w).attributes('data-mode')).toBe('selection')
    await w.get('[data-testid="selection-button"]').trigger('click')
    await settle()
    // The info panel was open before: leaving selection mode shows it again; its button closes it.
    expect(panel(w).attributes('data-mode')).toBe('info')
    await w.get('[data-testid="info-button"]').trigger('click')
    await settle()
    expect(panel(w).exists()).toBe(false)
    expect(config.rightPanel.show).toBe(false)
    w.unmount()
  }, 30_000)

  it('its edge resizes it within its bounds', async () => {
    const mock = host()
    mock.on('get_tags_for_file', [])
    mock.on('get_faces_for_file', [])
    const { w } = await mountContentList(mock, 5)
    const config = useConfigStore()
    await w.get('[data-testid="info-button"]').trigger('click')
    await settle()
    const edge = w.get('[data-testid="right-panel-edge"]').element
    edge.dispatchEvent(new PointerEvent('pointerdown', { clientX: 600, button: 0, bubbles: true }))
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 540 }))
    expect(config.rightPanel.width).toBe(420)
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 2000 }))
    expect(config.rightPanel.width).toBe(240)
    window.dispatchEvent(new PointerEvent('pointerup', {}))
    w.unmount()
  }, 30_000)

  it('closes in the live scan view, and the map disables the selection button', async () => {
    const mock = host()
    mock.on('get_album', { id: 7, name: 'Trips', path: '/p/trips' })
    mock.on('get_all_albums', [{ id: 7, name: 'Trips', path: '/p/trips' }])
    mock.on('get_folder_search_excluded', false)
    mock.on('sync_album_folder_mtimes', { new_file_count: 0, updated_file_count: 0, deleted_file_count: 0, rename_count: 0 })
    mock.on('get_index_recovery_info', null)
    mock.on('index_album', null)
    mock.on('get_tags_for_file', [])
    mock.on('get_faces_for_file', [])
    const { w } = await mountContentList(mock, 10)
    const config = useConfigStore()
    const library = useLibraryStore()
    await w.get('[data-testid="selection-button"]').trigger('click')
    await settle()
    expect(panel(w).attributes('data-mode')).toBe('selection')
    config.main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, folderPath: '/p/trips', selected: true })
    Object.assign(library.index, { albumQueue: [7], status: 1, discovered: 5 })
    await settle()
    expect(w.get('[data-testid="content"]').attributes('data-live-scan')).toBe('true')
    expect(panel(w).exists()).toBe(false)
    Object.assign(library.index, { albumQueue: [], status: 0 })
    config.main.sidebarIndex = 0
    config.settings.grid.viewMode = 'map'
    await settle()
    expect(w.get('[data-testid="selection-button"]').attributes('disabled')).toBeDefined()
    w.unmount()
  }, 30_000)
})

describe('keys of the grid', () => {
  it('"=" and "-" change the tile size by 10 px while the pointer is over the content', async () => {
    const mock = host()
    const { w } = await mountContentList(mock, 20)
    const config = useConfigStore()
    useUiStore().setActivePane('content')
    config.settings.grid.sizePosition = 0.5
    const size = () => gridSizeFor(512, config.settings.grid.sizePosition)
    const start = size()
    key('=')
    await settle()
    expect(size()).toBe(start)
    await w.get('[data-testid="content"]').trigger('mouseenter')
    key('=')
    await settle()
    expect(Math.round(size())).toBe(Math.round(start + 10))
    key('-')
    key('-')
    await settle()
    expect(Math.round(size())).toBe(Math.round(start - 10))
    w.unmount()
  }, 30_000)

  it('a page key forwarded by the main window moves the focus a page, not with the quick view open', async () => {
    const mock = host()
    const { w } = await mountContentList(mock, 200)
    useUiStore().setActivePane('content')
    const grid = w.findComponent({ name: 'GridView' })
    const focused = () => grid.props('selectedItemIndex')
    expect(focused()).toBe(0)
    key('PageDown')
    await settle()
    expect(focused()).toBe(0)
    mock.fire('global-keydown', { key: 'PageDown', code: 'PageDown' })
    await settle()
    const page = focused()
    expect(page).toBeGreaterThan(0)
    key(' ')
    await settle()
    expect(w.find('[data-testid="quick-view"]').exists()).toBe(true)
    mock.fire('global-keydown', { key: 'PageDown', code: 'PageDown' })
    await settle()
    expect(focused()).toBe(page)
    w.unmount()
  }, 30_000)
})

describe('a grouped folder', () => {
  it('is brought up to date with the disk when first shown, and a change lists it again in place', async () => {
    const mock = host()
    let items = 3
    const page = (a: any) => {
      const rows = [{ type: 'group', rowId: 'group-row-g', groupId: 'g', label: '2024-05', count: items, size: 0 },
        ...Array.from({ length: items }, (_, k) => ({ type: 'item', rowId: `item-row-${k + 1}`, groupId: 'g', fileIndex: k, file: file(k + 1) }))]
      return {
        rows: rows.slice(a.offset, a.offset + a.limit), groups: [{ groupId: 'g', label: '2024-05', count: items, size: 0, rowIndex: 0 }],
        totalItemCount: items, totalRowCount: items + 1, totalSize: 0,
      }
    }
    mock.on('get_album', { id: 7, path: '/p/trips', name: 'Trips' })
    mock.on('check_album_accessibility', true)
    mock.on('is_directory_accessible', true)
    mock.on('get_folder_search_excluded', false)
    mock.on('get_all_albums', [{ id: 7, path: '/p/trips', name: 'Trips' }])
    mock.on('get_grouped_query_rows', page)
    mock.on('sync_album_folder_mtimes', () => {
      items = 4
      return { dirty_folder_count: 1, new_folder_count: 0, new_file_count: 1, updated_file_count: 0, deleted_file_count: 0, rename_count: 0, deleted_folder_count: 0, folder_path_migrations: [] }
    })
    const config = useConfigStore()
    config.search.groupBy = 3
    const { w, library } = await mountContentList(mock, 0)
    const totals: string[] = []
    config.main.sidebarIndex = SidebarView.ALBUM
    Object.assign(library.album, { id: 7, selected: false, folderId: 3, folderPath: '/p/trips/rome' })
    for (let i = 0; i < 12; i++) {
      await settle()
      totals.push(w.get('[data-testid="content"]').attributes('data-total')!)
    }
    expect(mock.callsOf('sync_album_folder_mtimes')).toEqual([{ albumId: 7, folderId: 3, folderPath: '/p/trips/rome', groupRawJpegPairs: false }])
    expect(w.findComponent({ name: 'GridView' }).props('files')).toHaveLength(5)
    // In place: the list went from three files to four without an empty list between.
    expect(totals.slice(totals.indexOf('3'))).not.toContain('0')
    expect(totals.at(-1)).toBe('4')
    w.unmount()
  }, 30_000)
})

describe('a file moved from the all-files grid', () => {
  it('names its new folder in the status bar once the list is read again', async () => {
    const mock = host()
    let folder = '/lib/rome'
    const config = useConfigStore()
    config.settings.showStatusBar = true
    const { w } = await mountContentList(mock, 3, (a: any) =>
      Array.from({ length: Math.max(0, Math.min(a.limit, 3 - a.offset)) }, (_, k) => {
        const id = a.offset + k + 1
        return file(id, { file_path: `${id === 1 ? folder : '/lib/rome'}/f${id}.jpg`, album_id: 1, folder_id: id === 1 && folder !== '/lib/rome' ? 2 : 1 })
      }))
    const folderField = () => w.findAll('[data-testid="status-row"] *').map((e) => e.text()).filter((s) => s.startsWith('/lib/'))
    await w.get('[data-testid="tile"][data-index="0"]').trigger('click')
    await settle()
    expect(folderField()).toContain('/lib/rome')
    mock.on('plugin:dialog|open', '/lib/oslo', { asIs: true })
    mock.on('get_all_albums', [{ id: 1, path: '/lib', name: 'lib' }])
    mock.on('select_folder', { id: 2 })
    mock.on('get_files_by_ids', (a: any) => a.fileIds.map((id: number) => file(id, { file_path: `/lib/rome/f${id}.jpg`, album_id: 1 })))
    mock.on('check_file_exists', false)
    mock.on('begin_file_transfer_batch', 9)
    mock.on('end_file_transfer_batch', null)
    mock.on('recount_album', { id: 1 })
    mock.on('move_file', (a: any) => {
      folder = '/lib/oslo'
      return `/lib/oslo/${a.filePath.split('/').pop()}`
    }, { asIs: true })
    await w.get('[data-testid="tile"][data-index="0"]').trigger('contextmenu')
    await settle()
    document.querySelector('[data-menu-id="move-copy"]')!.dispatchEvent(new MouseEvent('mouseenter'))
    await settle()
    ;(document.querySelector('[data-menu-id="move-to-folder"]') as HTMLElement).click()
    await settle()
    expect(mock.callsOf('move_file')).toHaveLength(1)
    expect(folderField()).toContain('/lib/oslo')
    expect(folderField()).not.toContain('/lib/rome')
    w.unmount()
  }, 30_000)
})
