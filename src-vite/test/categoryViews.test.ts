// @vitest-environment happy-dom
// The category views and the search list against the mock host: the people search's debounce,
// the tags view's load and its answer when the library changed, and the content view's search,
// which shows the name matches whatever the image search answers.
import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Person from '../src/components/sidebar/Person.vue'
import Tag from '../src/components/sidebar/Tag.vue'
import Content from '../src/components/content/Content.vue'
import GridView from '../src/components/content/GridView.vue'
import { i18n } from '../src/i18n'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { useToastStore } from '../src/stores/toast'
import { useUiStore } from '../src/stores/ui'
import { SidebarView } from '../src/home/sidebar'
import { file, freshMockHost, settle, wait } from './contentFixture'
import type { MockHost } from './mock-host'
import { ANSWERS } from '../src/ipc/answers'
import { faults } from '../src/ipc/shape'

const host = freshMockHost()

const PAGE = { persons: [{ id: 1, name: 'Ann', count: 3, thumbnail: null }], has_more: false, total: 1, visible_total: 1, selected_person_visible: null }
const TAGS = [{ id: 2, name: 'Zoo', parent_id: null, path: 'Zoo' }, { id: 1, name: 'Art', parent_id: null, path: 'Art' }, { id: 3, name: 'Kid', parent_id: 1, path: 'Art|Kid' }]

it.each([
  ['get_persons_page', PAGE],
  ['get_all_tags', TAGS],
  ['get_tag_counts', { 1: 5, 3: 2 }],
  ['is_face_indexing', [true, { current: 1, total: 4, faces_found: 0, phase: 'indexing' }]],
  ['get_location_info', [{ cc: 'IT', admin1: 'Lazio', names: ['Rome'], counts: [2] }]],
] as const)('the canned answer of %s has the shape the back end writes', (cmd, answer) => {
  expect(faults(ANSWERS[cmd], answer)).toEqual([])
})

async function initLibrary(mock: MockHost, view: SidebarView) {
  mock.on('get_app_config', { current_library_id: 'L1' })
  mock.on('get_current_library_state', null)
  mock.on('save_library_state', true)
  useConfigStore().main.sidebarIndex = view
  const library = useLibraryStore()
  await library.init()
  return library
}

describe('people view', () => {
  it('three keys within 200 ms send one page request, from offset 0, with the last text', async () => {
    const mock = host()
    const library = await initLibrary(mock, SidebarView.PERSON)
    mock.on('get_persons_page', PAGE)
    mock.on('get_face_stats', { total: 0, processed: 0, unprocessed: 0, faces: 0 })
    mock.on('is_face_indexing', [false, null])
    const w = mount(Person, { global: { plugins: [i18n] } })
    await settle()
    mock.calls.length = 0
    const box = w.find('[data-testid="person-search"]')
    for (const text of ['a', 'an', 'ann']) {
      await box.setValue(text)
      await wait(60)
    }
    expect(mock.callsOf('get_persons_page')).toHaveLength(0)
    await wait(200)
    expect(mock.callsOf('get_persons_page')).toEqual([{ request: { sort: 0, offset: 0, limit: 100, search: 'ann', refreshSummary: null } }])
    expect(library.person.id).toBeNull()
    w.unmount()
  })

  it('a refused face run is told to the user, and so is a run that ends with an error', async () => {
    const mock = host()
    await initLibrary(mock, SidebarView.PERSON)
    mock.on('get_persons_page', { persons: [], has_more: false, total: 0, visible_total: 0, selected_person_visible: null })
    mock.on('get_face_stats', () => {
      throw 'no statistics'
    })
    mock.on('is_face_indexing', [false, null])
    mock.on('index_faces', () => {
      throw 'Command index_faces is not implemented yet'
    })
    const w = mount(Person, { global: { plugins: [i18n] } })
    await settle()
    await w.find('[data-testid="person-index-faces"]').trigger('click')
    await settle()
    const toast = useToastStore()
    expect(toast.toasts.map((t) => t.message)).toContain('Command index_faces is not implemented yet')
    expect(mock.callsOf('index_faces')).toEqual([{ clusterEpsilon: 0.55 }])
    mock.fire('face_index_progress', { current: 1, total: 4, faces_found: 0, phase: 'indexing' })
    await flushPromises()
    expect(w.find('[data-testid="person-banner"]').exists()).toBe(true)
    mock.fire('face_index_finished', { error: 'AI models not loaded' })
    await settle()
    expect(w.find('[data-testid="person-banner"]').exists()).toBe(false)
    expect(toast.toasts.map((t) => t.message)).toContain('AI models not loaded')
    w.unmount()
  })

  it.each([
    ['a name the user gave', ['Ann', 'Person 2'], true],
    ['only the names the face run gave', ['Person 1', 'Person 2'], false],
  ])('resuming the face run with %s asks first when it would lose them; Cancel sends nothing', async (_name, names, asks) => {
    const mock = host()
    await initLibrary(mock, SidebarView.PERSON)
    const persons = names.map((name, i) => ({ id: i + 1, name, count: 3, thumbnail: null }))
    mock.on('get_persons_page', { ...PAGE, persons, total: persons.length, visible_total: persons.length })
    mock.on('get_persons', persons)
    mock.on('get_face_stats', { total: 10, processed: 6, unprocessed: 4, faces: 6 })
    mock.on('is_face_indexing', [false, null])
    mock.on('index_faces', null)
    const w = mount(Person, { global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    await w.find('[data-testid="person-resume"]').trigger('click')
    await settle()
    const question = () => document.body.textContent?.includes(i18n.global.t('face_index.names_lost.content'))
    expect(question()).toBe(asks)
    if (asks) {
      ;(document.querySelector('[data-testid="msgbox-cancel"]') as HTMLButtonElement).click()
      await settle()
      expect(question()).toBe(false)
      expect(mock.callsOf('index_faces')).toEqual([])
      await w.find('[data-testid="person-resume"]').trigger('click')
      await settle()
      ;(document.querySelector('[data-testid="msgbox-ok"]') as HTMLButtonElement).click()
      await settle()
    }
    expect(mock.callsOf('index_faces')).toEqual([{ clusterEpsilon: 0.55 }])
    w.unmount()
  })
})

describe('tags view', () => {
  it('puts the counts on the tree and into the store; a selected tag gone selects the first', async () => {
    const mock = host()
    const library = await initLibrary(mock, SidebarView.TAG)
    library.tag.id = 99
    mock.on('get_all_tags', TAGS)
    mock.on('get_tag_counts', { 1: 5, 3: 2 })
    const w = mount(Tag, { global: { plugins: [i18n] } })
    await settle()
    expect(w.findAll('[data-testid="tag-name"]').map((e) => e.text())).toEqual(['Art', 'Kid', 'Zoo'])
    expect(w.findAll('[data-testid="tag-count"]').map((e) => e.text())).toEqual(['5', '2', ''])
    expect(library.tag.counts).toEqual({ 1: 5, 3: 2 })
    expect(library.tag.id).toBe(1)
    w.unmount()
  })

  it('draws the tree before the counts come, and puts them beside the names when they do', async () => {
    const mock = host()
    const library = await initLibrary(mock, SidebarView.TAG)
    let answer: ((v: unknown) => void) | null = null
    mock.on('get_all_tags', TAGS)
    mock.on('get_tag_counts', () => new Promise((r) => (answer = r)))
    const w = mount(Tag, { global: { plugins: [i18n] } })
    await settle()
    expect(w.findAll('[data-testid="tag-name"]').map((e) => e.text())).toEqual(['Art', 'Kid', 'Zoo'])
    expect(w.findAll('[data-testid="tag-count"]').map((e) => e.text())).toEqual(['', '', ''])
    answer!({ 1: 5, 3: 2 })
    await settle()
    expect(w.findAll('[data-testid="tag-count"]').map((e) => e.text())).toEqual(['5', '2', ''])
    // The count the content view writes for the tag it lists shows in its row.
    library.tag.counts = { ...library.tag.counts, 3: 4 }
    await settle()
    expect(w.findAll('[data-testid="tag-count"]').map((e) => e.text())).toEqual(['5', '4', ''])
    w.unmount()
  })

  it('a failed load shows the error state; an answer for another library is dropped', async () => {
    const mock = host()
    const library = await initLibrary(mock, SidebarView.TAG)
    mock.on('get_all_tags', () => Promise.reject('boom'))
    mock.on('get_tag_counts', {})
    const w = mount(Tag, { global: { plugins: [i18n] } })
    await settle()
    expect(w.find('[data-testid="tag-error"]').exists()).toBe(true)
    // The first answer is held back; the library changes (the view loads again) before it comes.
    let answer: ((v: unknown) => void) | null = null
    mock.on('get_all_tags', () => (answer ? [{ id: 2, name: 'New', parent_id: null, path: 'New' }] : new Promise((r) => (answer = r))))
    void (w.vm as any).reload()
    library._libraryId = 'L2'
    await settle()
    answer!([{ id: 1, name: 'Old', parent_id: null, path: 'Old' }])
    await settle()
    expect(w.findAll('[data-testid="tag-name"]').map((e) => e.text())).toEqual(['New'])
    w.unmount()
  })
})

describe('search list', () => {
  const NAMES = [file(1, { name: 'beach1.jpg' }), file(2, { name: 'beach2.jpg' })]
  async function mountSearch(mock: MockHost, o: { visual: unknown; names?: number[]; model?: number; text?: string }) {
    const library = await initLibrary(mock, SidebarView.SEARCH)
    const names = o.names ?? [1, 2]
    mock.on('get_query_file_ids', names)
    mock.on('get_query_count_and_sum', [names.length, names.length * 10])
    mock.on('get_files_by_ids', (a: any) => a.fileIds.map((id: number) => NAMES.find((f) => f.id === id) ?? file(id)))
    mock.on('get_file_thumbs', (a: any) => a.files.map((f: any) => ({ file_id: f.fileId, error_code: 0, thumb_data_base64: '/9j/AAAA' })))
    mock.on('set_image_search_model', { activeModel: 0, multilingualAvailable: true })
    mock.on('set_last_selected_item_index', null)
    mock.on('search_similar_images', o.visual)
    useConfigStore().settings.imageSearch.model = o.model ?? 0
    library.search.searchHistory = [{ text: o.text ?? 'beach', count: null }]
    library.search.searchHistoryIndex = 0
    library.search.searchText = o.text ?? 'beach'
    useUiStore().requestCountUpdate({ source: 'search', text: o.text ?? 'beach' })
    const w = mount(Content, { props: { libraryEmpty: false }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    return { w, library }
  }
  // The grid's sections as the grid is given them (happy-dom lays nothing out to draw).
  const headers = (w: any) => {
    const grid = w.findComponent(GridView)
    return (grid.props('groups') ?? []).map((g: any) => `${grid.props('groupLabel')(g)} ${g.count}`)
  }

  it('names and visual matches are two sections: the visual one without the names found, hidden albums or repeats', async () => {
    const mock = host()
    const { w, library } = await mountSearch(mock, {
      visual: [file(2), file(7), file(8, { album_visible: false }), file(7)],
    })
    expect(headers(w)).toEqual(['Name matches 2', 'Visual matches 1'])
    expect(mock.callsOf('get_query_file_ids')[0]).toMatchObject({ params: { searchFileName: 'beach', sortType: 3, sortOrder: 0 } })
    expect(mock.callsOf('search_similar_images')[0]).toMatchObject({ params: { searchText: 'beach', fileId: 0, threshold: 0.26, fileType: 0 } })
    // The records of the names come by id, and no limit-0 page of all files is asked.
    expect(mock.callsOf('get_files_by_ids')).toEqual([{ fileIds: [1, 2] }])
    expect(mock.callsOf('get_query_files')).toEqual([])
    expect((library.search.searchHistory[0] as any).count).toBe(3)
    w.unmount()
  })

  it.each([
    ['not built yet', () => Promise.reject('Command search_similar_images is not implemented yet')],
    ['no models', () => Promise.reject('AI models not loaded')],
    ['models still loading', () => new Promise(() => undefined)],
  ])('the image search %s: the name matches alone, nothing toasted, the failed state only when empty', async (_what, visual) => {
    const mock = host()
    const { w, library } = await mountSearch(mock, { visual })
    expect(headers(w)).toEqual(['Name matches 2'])
    expect(useToastStore().toasts).toEqual([])
    expect((library.search.searchHistory[0] as any).count).toBe(2)
    expect(w.text()).not.toContain('Image search failed')
    w.unmount()
    const empty = await mountSearch(host(), { visual, names: [] })
    const rejected = _what !== 'models still loading'
    expect(empty.w.text().includes('Image search failed')).toBe(rejected)
    empty.w.unmount()
  })

  it.each([
    ['東京', 0, 0, true],
    ['東京', 1, 1, false],
    ['Café', 0, 1, false],
  ])('%j with model %i asks for %i visual searches', async (text, model, searches, unsupported) => {
    const mock = host()
    const { w } = await mountSearch(mock, { visual: [], names: [], model, text })
    expect(mock.callsOf('search_similar_images')).toHaveLength(searches)
    expect(w.text().includes('not supported')).toBe(unsupported)
    w.unmount()
  })
})
