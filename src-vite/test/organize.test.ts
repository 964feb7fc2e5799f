// @vitest-environment happy-dom
// Organising many files at once against the mock host: the name rule and the name box, the free
// names of tags and collections, the pending-change cycles of the tagging and collection dialogs,
// a failed tag apply that must keep the dialog open, and how the tags view follows an apply.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { i18n } from '../src/i18n'
import { freeIndex, freeName, freeTagName, indexTags, isValidTagName, visibleRows } from '../src/tags/tree'
import { cycle, presenceOf, shown, toggled, type Pending, type Presence } from '../src/tags/tristate'
import { clampCodePoints } from '../src/tags/nameInput'
import { focusNeighbours, planTagPatch, tagApplyAnswer } from '../src/tags/apply'
import TagNameInput from '../src/components/TagNameInput.vue'
import TaggingDialog from '../src/components/dialogs/TaggingDialog.vue'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { SidebarView } from '../src/home/sidebar'
import { freshMockHost, settle } from './contentFixture'
import type { MockHost } from './mock-host'

const host = freshMockHost()
const EMOJI = '😀'

describe('names', () => {
  it.each([
    ['a|b', false], ['x;y', false], ['a,b', false], ['   ', false], ['a\u0000b', false], ['', false],
    ['x'.repeat(256), false], [EMOJI.repeat(255), true], ['  Zürich  ', true], ['Trips', true],
  ])('%j is a valid tag name: %s', (name, ok) => {
    expect(isValidTagName(name)).toBe(ok)
  })

  it('cuts at code points, never inside an emoji', () => {
    expect(clampCodePoints(EMOJI.repeat(256), 255)).toBe(EMOJI.repeat(255))
    expect(clampCodePoints(`ab${EMOJI}cd`, 3)).toBe(`ab${EMOJI}`)
    expect(clampCodePoints('short', 255)).toBe('short')
  })

  it('proposes "New tag", then "New tag 1" beside "new tag", whatever the case', () => {
    const ix = indexTags([{ id: 1, name: 'new tag', parent_id: null, path: 'new tag' }, { id: 2, name: 'NEW TAG 1', parent_id: 1, path: 'x' }])
    expect(freeTagName(indexTags([]), null, 'New tag')).toBe('New tag')
    expect(freeTagName(ix, null, 'New tag')).toBe('New tag 1')
    expect(freeTagName(ix, 1, 'New tag')).toBe('New tag')
    expect(freeName(['Add to collection', 'add to collection 1'], 'Add to collection')).toBe('Add to collection 2')
  })

  it('numbers a new collection from the count up to the first free name', () => {
    const name = (i: number) => `Collection ${i}`
    expect(freeIndex([], 1, name)).toBe(1)
    expect(freeIndex(['Collection 1'], 1, name)).toBe(2)
    // New after a deletion: two left, "Collection 3" still there.
    expect(freeIndex(['collection 1', 'Collection 3'], 3, name)).toBe(4)
  })

  it('show selected only keeps those tags with their ancestors, expanded, and a search narrows them', () => {
    const ix = indexTags([
      { id: 1, name: 'Places', parent_id: null, path: 'Places' }, { id: 2, name: 'Rome', parent_id: 1, path: 'Places|Rome' },
      { id: 3, name: 'Paris', parent_id: 1, path: 'Places|Paris' }, { id: 4, name: 'Dogs', parent_id: null, path: 'Dogs' },
    ])
    const names = (rows: ReturnType<typeof visibleRows>) => rows.map((r) => r.tag.name)
    expect(names(visibleRows(ix, new Set([1]), '', new Set([2, 4])))).toEqual(['Dogs', 'Places', 'Rome'])
    expect(names(visibleRows(ix, new Set(), 'do', new Set([2, 4])))).toEqual(['Dogs'])
  })
})

describe('the name box', () => {
  const mountBox = (props: Record<string, unknown> = {}) => mount(TagNameInput, { props: { initialName: 'Trip', ...props }, attachTo: document.body })

  it('Enter saves, but not while an input method composes; Escape cancels', async () => {
    const w = mountBox()
    const box = w.find('input')
    await box.trigger('keydown', { key: 'Enter', isComposing: true })
    await box.trigger('keydown', { key: 'Enter', keyCode: 229 })
    await box.trigger('compositionstart')
    await box.trigger('keydown', { key: 'Enter' })
    await box.trigger('compositionend')
    expect(w.emitted('save')).toBeUndefined()
    await box.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('save')).toEqual([['Trip']])
    await box.trigger('keydown', { key: 'Escape' })
    expect(w.emitted('cancel')).toHaveLength(1)
    w.unmount()
  })

  it('takes 255 emoji, cuts a longer paste there, and typing clears the error', async () => {
    const w = mountBox({ error: 'bad' })
    const box = w.find('input')
    await box.setValue(EMOJI.repeat(300))
    expect((box.element as HTMLInputElement).value).toBe(EMOJI.repeat(255))
    expect(w.emitted('clear-error')).toHaveLength(1)
    await box.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('save')).toEqual([[EMOJI.repeat(255)]])
    w.unmount()
  })
})

describe('pending changes', () => {
  /** The shown states after each of `presses` presses, and what is left pending. */
  function walk(presence: Presence, presses: number) {
    let pending: Pending | undefined
    const seen: Presence[] = [shown(presence, pending)]
    for (let i = 0; i < presses; i++) {
      pending = cycle(presence, pending)
      seen.push(shown(presence, pending))
    }
    return { seen, pending }
  }

  it.each([
    ['some', ['some', 'all', 'none', 'some']],
    ['all', ['all', 'none', 'all']],
    ['none', ['none', 'all', 'none']],
  ] as const)('a row carried by %s of the files cycles back with nothing pending', (presence, states) => {
    const { seen, pending } = walk(presence, states.length - 1)
    expect(seen).toEqual(states)
    expect(pending).toBeUndefined()
  })

  it('the map loses a row whose cycle came round, and counts give each row its presence', () => {
    let map: Map<number, Pending> = new Map()
    for (let i = 0; i < 3; i++) map = toggled(map, 7, 'some')
    expect(map.size).toBe(0)
    expect(presenceOf([{ id: 1, count: 3 }, { id: 2, count: 1 }, { id: 3, count: 0 }], 3)).toEqual(new Map([[1, 'all'], [2, 'some']]))
  })
})

describe('a tag apply and the tags view', () => {
  it('only an answer with one state for each file counts', () => {
    expect(tagApplyAnswer(null, [1])).toBeNull()
    expect(tagApplyAnswer([{ file_id: 1, has_tags: true }], [1, 2])).toBeNull()
    expect(tagApplyAnswer([{ file_id: 1 }], [1])).toBeNull()
    expect(tagApplyAnswer([{ file_id: 2, has_tags: false }, { file_id: 1, has_tags: true }], [1, 2]))
      .toEqual([{ file_id: 1, has_tags: true }, { file_id: 2, has_tags: false }])
  })

  const removal = { library: 'L1', tagId: 5, branch: [5, 6] }
  const states = (n: number, hasTags = true) => Array.from({ length: n }, (_v, i) => ({ file_id: i + 1, has_tags: hasTags }))
  const loaded = (n: number) => new Set(Array.from({ length: n + 10 }, (_v, i) => i + 1))
  it.each([
    ['2 files still tagged elsewhere: looked up, no reload', states(2), removal, 'patch'],
    ['24 files: still a patch', states(24), removal, 'patch'],
    ['25 files that keep tags: one reload', states(25), removal, 'reload'],
    ['25 files left without tags: a patch', states(25, false), removal, 'patch'],
    ['an add: a reload', states(2), null, 'reload'],
    ['another library: a reload', states(2), { ...removal, library: 'L2' }, 'reload'],
  ] as const)('%s', (_name, result, r, kind) => {
    expect(planTagPatch({ result: [...result], removal: r, shownLibrary: 'L1', shownTagId: 5, loadedIds: loaded(result.length) }).kind).toBe(kind)
  })

  it('a file not in the loaded list forces a reload; outside the tags view nothing is listed again', () => {
    expect(planTagPatch({ result: states(2), removal, shownLibrary: 'L1', shownTagId: 5, loadedIds: new Set([1]) }).kind).toBe('reload')
    expect(planTagPatch({ result: states(2), removal: null, shownLibrary: null, shownTagId: null, loadedIds: new Set() }).kind).toBe('none')
  })

  it('the focus is tried on the focused file, then 8 after and 4 before', () => {
    const ids = Array.from({ length: 30 }, (_v, i) => i + 100)
    expect(focusNeighbours(ids, 10)).toEqual([110, 111, 112, 113, 114, 115, 116, 117, 118, 109, 108, 107, 106])
    expect(focusNeighbours([1, null, 3], 0)).toEqual([1, 3])
  })
})

describe('tagging dialog', () => {
  const TAGS = [
    { id: 1, name: 'Places', parent_id: null, path: 'Places' }, { id: 2, name: 'Rome', parent_id: 1, path: 'Places|Rome' },
    { id: 3, name: 'Dogs', parent_id: null, path: 'Dogs' },
  ]
  async function open(mock: MockHost, fileIds = [10, 11]) {
    mock.on('get_app_config', { current_library_id: 'L1' })
    mock.on('get_current_library_state', null)
    mock.on('save_library_state', true)
    const library = useLibraryStore()
    await library.init()
    mock.on('get_all_tags', TAGS)
    mock.on('get_tag_selection_counts', [{ tag_id: 2, count: 1 }, { tag_id: 3, count: 2 }])
    const w = mount(TaggingDialog, { props: { fileIds }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    return { w, library }
  }
  const row = (w: ReturnType<typeof mount>, id: number) => w.find(`[data-testid="tagging-row-${id}"]`)

  it.each([
    ['rejects', () => Promise.reject('disk full')],
    ['answers null', () => null],
  ])('an apply that %s keeps the dialog open with its changes and says so', async (_name, answer) => {
    const mock = host()
    const { w } = await open(mock)
    // A null is what an absorbed failure would answer: held to no declared shape.
    mock.on('apply_tags_to_files', answer, { asIs: true })
    await row(w, 1).trigger('click')
    expect(row(w, 1).attributes('data-pending')).toBe('add')
    await w.find('[data-testid="tagging-ok"]').trigger('click')
    await settle()
    expect(w.emitted('ok')).toBeUndefined()
    expect(w.find('[data-testid="tagging-error"]').text()).toBe('Could not save metadata')
    expect(row(w, 1).attributes('data-pending')).toBe('add')
    w.unmount()
  })

  it('an intermediate tag goes selected, none, intermediate; nothing left pending disables OK', async () => {
    const mock = host()
    const { w } = await open(mock)
    const seen = [row(w, 2).attributes('data-state')]
    for (let i = 0; i < 3; i++) {
      await row(w, 2).trigger('click')
      seen.push(row(w, 2).attributes('data-state'))
    }
    expect(seen).toEqual(['some', 'all', 'none', 'some'])
    expect(w.find('[data-testid="tagging-ok"]').attributes('disabled')).toBeDefined()
    w.unmount()
  })

  it('a removal of the shown tag in the tags view goes with its branch; OK sends one apply', async () => {
    const mock = host()
    const { w, library } = await open(mock)
    useConfigStore().main.sidebarIndex = SidebarView.TAG
    library.tag.id = 1
    mock.on('apply_tags_to_files', [{ file_id: 10, has_tags: true }, { file_id: 11, has_tags: false }])
    await row(w, 3).trigger('click')
    expect(row(w, 3).attributes('data-pending')).toBe('remove')
    await w.find('[data-testid="tagging-ok"]').trigger('click')
    await settle()
    expect(mock.callsOf('apply_tags_to_files')).toEqual([{ fileIds: [10, 11], addTagIds: [], removeTagIds: [3] }])
    expect(w.emitted('ok')?.[0]).toEqual([
      [{ file_id: 10, has_tags: true }, { file_id: 11, has_tags: false }], { library: 'L1', tagId: 1, branch: [1, 2] },
    ])
    w.unmount()
  })

  it('a failed state load blocks every change; a library switch cancels', async () => {
    const mock = host()
    mock.on('get_tag_selection_counts', () => Promise.reject('gone'))
    const { w, library } = await open(mock)
    mock.on('get_tag_selection_counts', () => Promise.reject('gone'))
    mock.fire('tags-changed', { source: 'elsewhere' })
    await settle()
    expect(w.find('[data-testid="tagging-load-failed"]').exists()).toBe(true)
    await row(w, 1).trigger('click')
    expect(row(w, 1).attributes('data-pending')).toBe('')
    library._libraryId = 'L2'
    await settle()
    expect(w.emitted('cancel')).toHaveLength(1)
    w.unmount()
  })
})
