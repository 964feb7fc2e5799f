// The album list's rules as plain data: folder trees (order, filter, names, path rewrites), album
// edits and removals with the scan queue, folder drops, and the editor's scan preview counts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../src/host'
import {
  flattenVisible, freeFolderName, isFolderName, matchAlbumFolders, rebaseSubtree, sortNodes, type FolderNode,
} from '../src/albums/folderTree'
import { albumPathConflict, pathsFromUriList, removeAlbum, saveAlbumEdit } from '../src/albums/albumEdits'
import { planFolderDrop } from '../src/albums/albumDrops'
import { COUNT_CACHE_MS, createCountCache, createPreviewRunner, previewNumbers } from '../src/albums/scanPreview'
import { defaultLibraryState } from '../src/stores/library'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
beforeEach(() => {
  mock = createMockHost()
  setBridge(mock.bridge)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  setBridge(null)
  vi.useRealTimers()
})

const node = (path: string, extra: Partial<FolderNode> = {}): FolderNode => ({ id: null, name: path.split('/').pop()!, path, ...extra })

describe('folder trees', () => {
  it.each([
    [0, ['Img1', 'img2', 'img10']],
    [1, ['img10', 'img2', 'Img1']],
  ])('folder order %i sorts names numerically without case', (order, expected) => {
    const nodes = ['img2', 'Img1', 'img10'].map((n) => node(`/a/${n}`))
    expect(sortNodes(nodes, order).map((n) => n.name)).toEqual(expected)
  })

  it('orders by modification time, else creation time', () => {
    const nodes = [node('/a/x', { modified_at: 30 }), node('/a/y', { created_at: 10 }), node('/a/z', { modified_at: 20 })]
    expect(sortNodes([...nodes], 2).map((n) => n.name)).toEqual(['y', 'z', 'x'])
    expect(sortNodes([...nodes], 3).map((n) => n.name)).toEqual(['x', 'z', 'y'])
  })

  it.each([
    [[], 'New folder'],
    [['New folder', 'new folder 1'], 'New folder 2'],
    [['NEW FOLDER', 'New folder 2'], 'New folder 1'],
  ])('a new folder beside %j is named %s', (names, expected) => {
    expect(freeFolderName('New folder', names.map((name) => ({ name })))).toBe(expected)
  })

  it.each(['', '   ', 'a/b', 'a\\b', '..', 'what?'])('%j is no folder name', (name) => expect(isFolderName(name)).toBe(false))

  it('a rename rewrites the paths of the whole subtree, not of a sibling with the same prefix', () => {
    const root = node('/p/trips', { children: [node('/p/trips/2024', { children: [node('/p/trips/2024/rome')] })] })
    const sibling = node('/p/trips-old')
    rebaseSubtree(root, '/p/trips', '/p/travel')
    rebaseSubtree(sibling, '/p/trips', '/p/travel')
    expect([root.path, root.children![0].path, root.children![0].children![0].path, sibling.path]).toEqual([
      '/p/travel', '/p/travel/2024', '/p/travel/2024/rome', '/p/trips-old',
    ])
  })

  it('lists folders without a record only in pickers or while the album root is selected', () => {
    const nodes = [node('/a/x', { id: 3, is_expanded: true, children: [node('/a/x/y', { id: 0 })] }), node('/a/z', { id: 0 })]
    expect(flattenVisible(nodes, { picker: false, rootSelected: false }).map((n) => n.name)).toEqual(['x'])
    expect(flattenVisible(nodes, { picker: true, rootSelected: false }).map((n) => n.name)).toEqual(['x', 'y', 'z'])
    expect(flattenVisible(nodes, { picker: false, rootSelected: true }).map((n) => n.name)).toEqual(['x', 'y', 'z'])
  })

  describe('the folder filter', () => {
    const album = { id: 1, path: '/p/trips' }
    const folders = [
      { album_id: 1, path: '/p/trips/2024', name: '2024' },
      { album_id: 1, path: '/p/trips/2024/rome', name: 'rome', is_favorite: true },
      { album_id: 1, path: '/p/trips/2025/oslo', name: 'oslo' },
      { album_id: 2, path: '/p/other/rome', name: 'rome' },
    ]
    it.each([
      ['rom', false, ['/p/trips/2024/rome'], ['/p/trips/2024', '/p/trips/2024/rome']],
      ['ROM', false, ['/p/trips/2024/rome'], ['/p/trips/2024', '/p/trips/2024/rome']],
      ['2024/ro', false, ['/p/trips/2024/rome'], ['/p/trips/2024', '/p/trips/2024/rome']],
      ['', true, ['/p/trips/2024/rome'], ['/p/trips/2024', '/p/trips/2024/rome']],
      ['o', true, ['/p/trips/2024/rome'], ['/p/trips/2024', '/p/trips/2024/rome']],
    ])('%j (favourites only %s) matches %j and keeps the ancestors', (text, fav, matched, visible) => {
      const m = matchAlbumFolders(album, folders, text, fav)!
      expect([...m.matched]).toEqual(matched)
      expect([...m.visible].sort()).toEqual(visible)
    })
    it('an album without matches is hidden; its root matches by its folder name', () => {
      expect(matchAlbumFolders(album, folders, 'paris', false)).toBeNull()
      expect(matchAlbumFolders(album, folders, 'trip', false)).toMatchObject({ rootMatches: true })
      expect(matchAlbumFolders(album, folders, 'oslo', true)).toBeNull()
    })
  })
})

describe('album edits and removals with the scan queue', () => {
  const album = () => ({ id: 5, name: 'Trips', description: '', file_types: 7, small_image_filter: 0, excluded_folders: ['a', 'b'] })
  const queue = (index: ReturnType<typeof defaultLibraryState>['index']) => ({
    pause: vi.fn(async (id: number) => {
      const at = index.albumQueue.indexOf(id)
      index.albumQueue.splice(at, 1)
      index.pausedAlbumIds.push(id)
      index.status = index.albumQueue.length ? 1 : 2
    }),
  })

  it('the same excluded folders in another order are no filter change and leave the queue alone', async () => {
    mock.on('edit_album', 1)
    const index = { ...defaultLibraryState().index, albumQueue: [5, 8], status: 1 }
    const q = queue(index)
    const r = await saveAlbumEdit(index, q, album(), { name: 'Rome', description: '', fileTypes: 7, smallImageFilter: 0, excludedFolders: ['b', 'a'] })
    expect(r.filtersChanged).toBe(false)
    expect(q.pause).not.toHaveBeenCalled()
    expect(index.albumQueue).toEqual([5, 8])
  })

  it('a filter change pauses the queued album, saves the sorted folders and queues it again', async () => {
    mock.on('edit_album', 1)
    const index = { ...defaultLibraryState().index, albumQueue: [8, 5], status: 1 }
    const a = album()
    const r = await saveAlbumEdit(index, queue(index), a, { name: 'Trips', description: '', fileTypes: 5, smallImageFilter: 0, excludedFolders: ['c', 'a'] })
    expect(r.filtersChanged).toBe(true)
    expect(mock.callsOf('edit_album')).toEqual([{ id: 5, name: 'Trips', description: '', fileTypes: 5, smallImageFilter: 0, excludedFolders: ['a', 'c'] }])
    expect(index.albumQueue).toEqual([8, 5])
    expect(a).toMatchObject({ file_types: 5, excluded_folders: ['a', 'c'] })
  })

  it('a save answered with the rows it changed, as the back end answers, is a save', async () => {
    mock.on('edit_album', 1)
    const index = { ...defaultLibraryState().index, albumQueue: [], status: 0 }
    const a = album()
    const r = await saveAlbumEdit(index, queue(index), a, { name: 'Roma', description: 'd', fileTypes: 7, smallImageFilter: 0, excludedFolders: ['b', 'a'] })
    expect(r.filtersChanged).toBe(false)
    expect(a).toMatchObject({ name: 'Roma', description: 'd' })
  })

  it.each([
    ['a queued album', [8, 5, 9], [8, 5, 9], 1, 'rejected'],
    ['the scanning head', [5, 8], [8, 5], 1, 'rejected'],
    ['the only album', [5], [5], 1, 'rejected'],
  ])('a failed save of %s puts it back at its place', async (_, before, after, status, answer) => {
    mock.on('edit_album', () => {
      if (answer === 'rejected') throw 'Error while editing album: disk I/O error'
      return answer
    })
    const index = { ...defaultLibraryState().index, albumQueue: [...before], status: 1 }
    await expect(saveAlbumEdit(index, queue(index), album(), { name: 'T', description: '', fileTypes: 3, smallImageFilter: 0, excludedFolders: [] }))
      .rejects.toThrow('Could not save album')
    expect(index.albumQueue).toEqual(after)
    expect(index.pausedAlbumIds).toEqual([])
    expect(index.status).toBe(status)
  })

  it('removing the scanning head cancels it before the removal and starts the queue from nothing', async () => {
    mock.on('cancel_indexing', null)
    mock.on('remove_album', null)
    const index = { ...defaultLibraryState().index, albumQueue: [5], status: 1, phase: 'preparing_previews', discovered: 40, processed: 12, total: 40 }
    const q = { pause: vi.fn(async (id: number) => void (await mock.bridge.invoke('cancel_indexing', { albumId: id }), index.albumQueue.shift(), index.pausedAlbumIds.push(id))) }
    expect(await removeAlbum(index, q, 5)).toBe(true)
    expect(mock.calls.map((c) => c.cmd)).toEqual(['cancel_indexing', 'remove_album'])
    expect(index).toMatchObject({ albumQueue: [], pausedAlbumIds: [], status: 0, phase: 'discovering', discovered: 0, processed: 0, total: 0 })
  })

  it('a removal answered with null, as the back end answers, removes the album from the queue', async () => {
    mock.on('remove_album', null)
    const index = { ...defaultLibraryState().index, albumQueue: [8, 5], pausedAlbumIds: [5], status: 1 }
    expect(await removeAlbum(index, null, 5)).toBe(true)
    expect(index).toMatchObject({ albumQueue: [8], pausedAlbumIds: [] })
  })

  it('a refused removal keeps the queue', async () => {
    const index = { ...defaultLibraryState().index, albumQueue: [8, 5], status: 1 }
    mock.on('remove_album', () => { throw 'Error while removing album with id 5: database is locked' })
    expect(await removeAlbum(index, null, 5)).toBe(false)
    expect(index.albumQueue).toEqual([8, 5])
  })
})

describe('new album folders', () => {
  const albums = [{ id: 1, path: '/p/trips' }, { id: 2, path: '/q/a/b' }]
  it.each([
    ['/p/trips/', { kind: 'exists', albumId: 1 }],
    ['/p/trips/2024', { kind: 'nested', albumId: 1 }],
    ['/q', { kind: 'nested', albumId: 2 }],
    ['/P/trips', null],
    ['/p/trips-old', null],
  ])('%s → %j', (path, expected) => expect(albumPathConflict(path, albums)).toEqual(expected))

  it('reads local file URIs of a drop and refuses other hosts', () => {
    const text = '# dragged\r\nfile:///home/u/My%20Trips\r\nfile://localhost/tmp/a%23b\r\nfile://server/share/x\r\nhttp://example.invalid/x\r\n'
    expect(pathsFromUriList(text)).toEqual({
      paths: ['/home/u/My Trips', '/tmp/a#b'],
      refused: ['file://server/share/x', 'http://example.invalid/x'],
    })
  })

  it('plans a drop: existing albums are shown, overlapping folders refused, files never added', async () => {
    const dirs = new Set(['/p/trips', '/p/trips/2024', '/n/new', '/n/new/inner', '/n/other'])
    const isDir = async (p: string) => dirs.has(p)
    expect(await planFolderDrop(['/n/new', '/n/new/inner', '/n/new/', '/p/trips/2024', '/n/other'], albums, isDir)).toEqual({
      add: ['/n/new', '/n/other'], existing: null, nested: true, mixed: false, noFolders: false,
    })
    expect(await planFolderDrop(['/p/trips'], albums, isDir)).toMatchObject({ add: [], existing: 1 })
    expect(await planFolderDrop(['/n/new', '/n/file.jpg'], albums, isDir)).toMatchObject({ mixed: true })
    expect(await planFolderDrop(['/n/file.jpg'], albums, isDir)).toMatchObject({ noFolders: true, add: [] })
  })
})

describe('the scan preview', () => {
  const filters = (fileTypes: number) => ({ fileTypes, smallImageFilter: 0, excludedFolders: [] as string[] })

  it('counts once, 300 ms after the last of several changes, with the saved, current and unfiltered filters', async () => {
    vi.useFakeTimers()
    mock.on('count_folder', ({ fileTypes }: any) => [1, 10, 100, 2, 200, fileTypes === 7 ? 12 : 10, fileTypes === 7 ? 300 : 100])
    let current = filters(7)
    const results: unknown[] = []
    const runner = createPreviewRunner({
      request: () => ({ path: '/p', filters: current, saved: filters(3) }),
      onStart: () => undefined,
      onResult: (r) => results.push(r && previewNumbers(r)),
    })
    for (let i = 0; i < 5; i++) {
      current = filters(i === 4 ? 1 : 7 - i)
      runner.schedule()
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(mock.callsOf('count_folder')).toEqual([])
    await vi.advanceTimersByTimeAsync(200)
    expect(mock.callsOf('count_folder').map((c) => c.fileTypes)).toEqual([3, 1, 7])
    expect(results).toEqual([{ toScanCount: 10, toScanSize: 100, excludedCount: 2, excludedSize: 200 }])
    runner.schedule()
    await vi.advanceTimersByTimeAsync(300)
    // The same filters within 30 s come from the cache.
    expect(mock.callsOf('count_folder')).toHaveLength(3)
    runner.dispose()
  })

  it('a failed count reports no numbers', async () => {
    vi.useFakeTimers()
    mock.on('count_folder', () => {
      throw 'unreadable'
    })
    const results: unknown[] = []
    const runner = createPreviewRunner({ request: () => ({ path: '/p', filters: filters(7), saved: null }), onStart: () => undefined, onResult: (r) => results.push(r) })
    runner.schedule()
    await vi.advanceTimersByTimeAsync(300)
    expect(results).toEqual([null])
  })

  it('keeps answers 30 s and at most 32, the oldest going first', () => {
    let now = 0
    const cache = createCountCache(() => now)
    for (let i = 0; i < 33; i++) cache.set(`/p${i}`, filters(7), [i])
    expect(cache.get('/p0', filters(7))).toBeNull()
    expect(cache.get('/p1', filters(7))).toEqual([1])
    now = COUNT_CACHE_MS + 1
    expect(cache.get('/p1', filters(7))).toBeNull()
  })
})
