// @vitest-environment happy-dom
// How the content view follows the tagging dialog in the tags view, against the mock host: a
// removal of the shown tag from files that carry no other tag of its branch takes them off the
// list without a reload; too many files still tagged list it again, once.
import { describe, expect, it, vi } from 'vitest'
import { createOrganize } from '../src/content/organize'
import { freshMockHost, settle } from './contentFixture'
import type { AFile } from '../src/content/sources'

const host = freshMockHost()

function organizeOver(files: AFile[]) {
  const d = {
    libraryId: () => 'L1', selectionMode: () => true, selectedIds: () => files.map((f) => f.id), focusedFile: () => files[0] ?? null,
    loadedFiles: () => files, askLargeBatch: async () => true, toast: vi.fn(), t: (k: string) => k, emit: vi.fn(), changed: vi.fn(),
    shownTag: () => ({ library: 'L1', tagId: 5 }), shownCollectionId: () => null, canDropLocally: () => true, dropLocally: vi.fn(),
    reload: vi.fn(), focusNeighbourIds: () => [], tagsChanged: vi.fn(),
  }
  return { d, o: createOrganize(d) }
}
const files = (n: number) => Array.from({ length: n }, (_v, i) => ({ id: i + 1, has_tags: true }) as unknown as AFile)
const removal = { library: 'L1', tagId: 5, branch: [5, 6] }

describe('the tags view after an apply', () => {
  it('two files that keep only tags outside the branch leave the list, without a reload', async () => {
    const mock = host()
    mock.on('get_tags_for_file', (a: any) => (a.fileId === 1 ? [{ id: 9, name: 'Other', path: 'Other' }] : [{ id: 7, name: 'Else', path: 'Else' }]))
    const list = files(2)
    const { d, o } = organizeOver(list)
    await o.tagged([{ file_id: 1, has_tags: true }, { file_id: 2, has_tags: true }], removal)
    await settle()
    expect(d.dropLocally).toHaveBeenCalledWith([1, 2])
    expect(d.reload).not.toHaveBeenCalled()
    expect(d.emit).toHaveBeenCalledWith('tags-changed', { source: 'content', library: 'L1', patchedTagId: 5 })
    expect(list.every((f) => f.has_tags)).toBe(true)
  })

  it('a file still carrying a tag of the branch stays; 25 still-tagged files list it again once', async () => {
    const mock = host()
    mock.on('get_tags_for_file', (a: any) => (a.fileId === 1 ? [{ id: 6, name: 'Child', path: 'Shown|Child' }] : []))
    const two = organizeOver(files(2))
    await two.o.tagged([{ file_id: 1, has_tags: true }, { file_id: 2, has_tags: false }], removal)
    expect(two.d.dropLocally).toHaveBeenCalledWith([2])
    const many = organizeOver(files(25))
    await many.o.tagged(files(25).map((f) => ({ file_id: f.id, has_tags: true })), removal)
    expect(many.d.reload).toHaveBeenCalledTimes(1)
    expect(many.d.dropLocally).not.toHaveBeenCalled()
    expect(mock.callsOf('get_tags_for_file')).toHaveLength(1)
  })
})
