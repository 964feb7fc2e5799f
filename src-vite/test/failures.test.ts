import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../src/host'
import { call } from '../src/ipc/call'
import { COMMAND_FAILURES } from '../src/ipc/failures'
import {
  checkAlbumAccessibility, copyFilePaths, getAllAlbums, getFileThumbs, isCloudOnlyFile, normalizeRotation,
  searchSimilarImages, setFileRotate, withFileTransferBatch,
} from '../src/ipc/commands'
import { availability } from '../src/media/availability'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
beforeEach(() => {
  mock = createMockHost()
  setBridge(mock.bridge)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  availability.clear()
})
afterEach(() => setBridge(null))

const fail = () => {
  throw 'boom'
}

describe('failure table', () => {
  it('covers the 209 commands the interface sends, each with one kind', () => {
    const kinds = Object.values(COMMAND_FAILURES).map((r) => r.kind)
    expect(kinds).toHaveLength(209)
    expect(kinds.filter((k) => k === 'rethrow')).toHaveLength(32)
    // index_album passes its rejection to the scan queue, which pauses the album and goes on;
    // add_album passes its rejection to the album list, which shows the back end's reason;
    // index_faces its refusal to the people view, which shows it; the moves and copies of files
    // and folders theirs to the transfer, which shows the first failure's cause; apply_tags_to_files
    // its own to the tagging dialog, which stays open with its changes.
    expect(kinds.filter((k) => k === 'pass')).toHaveLength(62)
  })

  it.each([
    // command, kind, neutral value
    ['add_library', 'rethrow', undefined],
    ['dedup_delete', 'rethrow', undefined],
    ['import_files', 'pass', undefined],
    ['add_album', 'pass', undefined],
    ['similar_get_group', 'pass', undefined],
    ['original_media_base_url', 'pass', undefined],
    ['get_app_config', 'absorb', null],
    ['get_query_files', 'absorb', null],
    ['get_all_album_folders', 'absorb', []],
    ['get_supported_format_extensions', 'absorb', { image: [], raw: [], video: [], options: [] }],
    ['get_drag_payload', 'absorb', { filePaths: [], url: null }],
    ['check_file_exists', 'absorb', false],
    ['save_library_state', 'absorb', false],
    ['copy_images', 'absorb', 0],
    ['dedup_get_scan_status', 'absorb', undefined],
  ])('%s fails as %s', async (cmd, kind, neutral) => {
    mock.on(cmd, fail)
    const p = call(cmd, {})
    if (kind === 'absorb') await expect(p).resolves.toEqual(neutral)
    else await expect(p).rejects.toBe('boom')
    // Only the command functions that own their failure log it.
    expect((console.error as any).mock.calls.length).toBe(kind === 'pass' ? 0 : 1)
  })

  it('logs absorbed failures with the operation named', async () => {
    mock.on('get_query_files', fail)
    await call('get_query_files', {})
    expect(console.error).toHaveBeenCalledWith('getQueryFiles error:', 'boom')
  })

  it('hands out a fresh neutral list each time', async () => {
    mock.on('get_gps_map_points', fail)
    const a = await call<unknown[]>('get_gps_map_points')
    a.push(1)
    expect(await call('get_gps_map_points')).toEqual([])
  })
})

describe('command functions', () => {
  it('rejects a thumbnail batch of the wrong length as a whole', async () => {
    mock.on('get_file_thumbs', [{}])
    await expect(getFileThumbs([{}, {}], 512, {})).rejects.toThrow(
      'Invalid thumbnail batch response: expected 2 results, received 1',
    )
    mock.on('get_file_thumbs', { not: 'a list' }, { asIs: true })
    await expect(getFileThumbs([{}], 512, {})).rejects.toThrow('received a non-array response')
  })

  it.each([
    [-90, 270],
    [450, 90],
    [-720, 0],
    [359, 359],
  ])('normalises a rotation of %i to %i', async (angle, sent) => {
    expect(normalizeRotation(angle)).toBe(sent)
    mock.on('set_file_rotate', 1)
    await setFileRotate(1, angle)
    expect(mock.callsOf('set_file_rotate')[0]).toEqual({ fileId: 1, rotate: sent })
  })

  it('drops an album list that arrives after a library switch and records nothing', async () => {
    let lib = 'a'
    mock.on('get_all_albums', () => {
      lib = 'b'
      return [{ id: 1, path: '/p', is_accessible: false }]
    })
    expect(await getAllAlbums({ libraryId: () => lib }, true)).toBeNull()
    expect(availability.albumAccessible('a', 1)).toBeUndefined()
  })

  it('adds the folder flags to every album and records accessibility', async () => {
    mock.on('get_all_albums', [{ id: 3, path: '/x', is_accessible: false }])
    mock.on('get_folder_favorite', (a: any) => a.folderPath === '/x')
    mock.on('get_folder_search_excluded', false)
    const albums = await getAllAlbums({ libraryId: () => 'a' }, true)
    expect(albums).toEqual([
      { id: 3, path: '/x', is_accessible: false, is_favorite: true, is_excluded_from_search: false, is_expanded: false, children: null },
    ])
    expect(availability.isUnreachable('a', { album_id: 3 })).toBe(true)
  })

  it('records an accessibility check only while the library stays', async () => {
    mock.on('check_album_accessibility', fail)
    expect(await checkAlbumAccessibility({ libraryId: () => 'a' }, 7)).toBe(false)
    expect(availability.albumAccessible('a', 7)).toBe(false)
  })

  it('sets the search model before a text search and adds the library', async () => {
    mock.on('set_image_search_model', { activeModel: 0, multilingualAvailable: true })
    mock.on('search_similar_images', [])
    expect(await searchSimilarImages({ libraryId: () => 'L', imageSearchModel: () => 1 }, { searchText: 'dog' })).toEqual([])
    expect(mock.calls.map((c) => c.cmd)).toEqual(['set_image_search_model', 'search_similar_images'])
    expect(mock.callsOf('set_image_search_model')[0]).toEqual({ model: 1 })
    expect(mock.callsOf('search_similar_images')[0].libraryId).toBe('L')
  })

  it('always ends a transfer batch, also when the work or the begin fails', async () => {
    mock.on('begin_file_transfer_batch', fail)
    mock.on('end_file_transfer_batch', null)
    await expect(withFileTransferBatch(async (id) => {
      expect(id).toBeNull()
      throw new Error('work failed')
    })).rejects.toThrow('work failed')
    expect(mock.callsOf('end_file_transfer_batch')).toEqual([{ batchId: null }])
  })

  it('copies paths with companions, without duplicates, and refuses a missing companion', async () => {
    mock.on('copy_file_paths', null)
    const n = await copyFilePaths(
      [
        { file_path: '/a.heic', media_subtype: 'live_photo', companion_path: '/a.mov' },
        { file_path: '/a.heic' },
        { file_path: '/b.cr3', media_subtype: 'raw_jpeg_pair', companion_path: '/b.jpg' },
      ],
      true,
      false,
    )
    expect(n).toBe(3)
    expect(mock.callsOf('copy_file_paths')[0]).toEqual({ filePaths: ['/a.heic', '/a.mov', '/b.cr3'] })
    expect(await copyFilePaths([], true, true)).toBe(0)
    await expect(copyFilePaths([{ file_path: '/c.heic', media_subtype: 'live_photo' }], true, false)).rejects.toThrow(
      'Companion path is unavailable',
    )
  })

  it('counts a failed online check as online-only', async () => {
    mock.on('is_cloud_only_file', fail)
    expect(await isCloudOnlyFile('/x')).toBe(true)
  })
})
