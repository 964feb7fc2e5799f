// @vitest-environment happy-dom
// The end-to-end suite's mock back end (tests/e2e/mock/bridge.mjs) answers in the back end's
// declared shapes: each command it answers, asked as the interface asks it.
import { describe, expect, it } from 'vitest'
import { ANSWERS, faults } from '../src/ipc/answers'
// @ts-expect-error plain JavaScript without types
import { installMockBridge } from '../../tests/e2e/mock/bridge.mjs'

const params = { searchFileName: '', searchFileType: 0, sortType: 0, sortOrder: 0, rating: -1, cullingFlag: -1, isFavorite: false }
const ARGS: Record<string, Record<string, unknown>> = {
  fetch_folder: { path: '/photos', isRecursive: true, sort: 0 },
  select_folder: { albumId: 1, folderPath: '/photos/a' },
  rename_folder: { folderPath: '/photos/a', newFolderName: 'b' },
  create_folder: { path: '/photos', folderName: 'c' },
  list_album_subfolders: { path: '/photos' },
  get_grouped_query_rows: { params: { ...params, groupBy: 3 }, offset: 0, limit: 100 },
  get_query_files: { params, offset: 0, limit: 100 },
  get_query_count_and_sum: { params },
  get_query_file_ids: { params },
  get_query_file_position: { params, fileId: 2 },
  get_query_time_line: { params },
  get_files_by_ids: { fileIds: [1, 2] },
  get_file_thumbs: { files: [] },
  get_album: { albumId: 1 },
}

describe('the end-to-end mock back end', () => {
  it('answers every command it knows in the declared shape', async () => {
    const w = window as unknown as { __VYX_IPC__: { invoke(c: string, a?: unknown): Promise<unknown> }; __VYX_MOCK__: unknown }
    installMockBridge({ origin: 'http://127.0.0.1:9', files: 40, albums: [{ id: 1, path: '/photos', name: 'Photos' }], folders: ['/photos/a', '/photos/a/x'] })
    const known = Object.keys(ANSWERS)
    const found: string[] = []
    let asked = 0
    for (const cmd of known) {
      const answer = await w.__VYX_IPC__.invoke(cmd, ARGS[cmd] ?? {}).then((v) => ({ v }), (e) => ({ e }))
      if ('e' in answer) continue // a command this mock does not answer
      asked++
      // The mock's generated files fill the members the views read, not all of them.
      found.push(...faults((ANSWERS as Record<string, any>)[cmd], answer.v, { path: cmd, partial: true }))
    }
    expect(asked).toBeGreaterThan(30)
    expect(found).toEqual([])
  })
})
