// @vitest-environment happy-dom
// The smart album panel and its editor against the mock host: saving and deleting, the count
// shown, the picker when its options fail to load, and Escape through the input stack.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import SmartAlbumList from '../src/components/sidebar/SmartAlbumList.vue'
import SmartAlbumEdit from '../src/components/sidebar/SmartAlbumEdit.vue'
import { i18n } from '../src/i18n'
import { setBridge } from '../src/host'
import { useLibraryStore } from '../src/stores/library'
import { useUiStore } from '../src/stores/ui'
import { createMockHost, type MockHost } from './mock-host'

let mock: MockHost
const rated = () => ({
  id: 'a1', name: 'Rated', description: '', source: 'rules',
  query: { version: 1, match: 'all', rules: [{ id: 'r1', field: 'tag', operator: 'has', value: 42 }] },
  group: { type: 0 }, sort: { type: 0, order: 1 }, coverFileId: null, count: null, createdAt: 1, updatedAt: 1,
})

beforeEach(() => {
  setActivePinia(createPinia())
  mock = createMockHost({ commands: { get_smart_query_count_and_sum: [3, 1000] } })
  setBridge(mock.bridge)
  const library = useLibraryStore()
  library._libraryId = 'L1'
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
const mounted: { unmount(): void }[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  setBridge(null)
})
async function mountIt<T>(c: T, props: Record<string, unknown> = {}) {
  const w = mount(c as any, { props, global: { plugins: [i18n] }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

describe('the smart album list', () => {
  it('counts its albums, and deleting the chosen one leaves no selection', async () => {
    const library = useLibraryStore()
    library.smartAlbums = [rated(), { ...rated(), id: 'a2', name: 'Other' }]
    library.smartAlbum = { type: 'custom', id: 'a1' }
    const w = await mountIt(SmartAlbumList)
    expect(w.get('[data-testid="smart-album-a1"] [data-testid="smart-album-count"]').text()).toBe('3')
    expect(mock.callsOf('get_smart_query_count_and_sum')).toHaveLength(2)
    await w.get('[data-testid="smart-album-a1"]').trigger('contextmenu')
    await flushPromises()
    const del = [...document.querySelectorAll('button, [role="menuitem"], li')].find((e) => e.textContent?.trim() === 'Delete smart album') as HTMLElement
    del.click()
    await flushPromises()
    ;(document.querySelector('[data-testid="msgbox-ok"]') as HTMLElement).click()
    await flushPromises()
    expect(library.smartAlbums.map((a) => a.id)).toEqual(['a2'])
    expect({ ...library.smartAlbum }).toEqual({ type: 'system', id: null })
  })
  it('shows the empty text, and the filter\'s when nothing matches', async () => {
    const library = useLibraryStore()
    const w = await mountIt(SmartAlbumList)
    expect(w.find('[data-testid="smart-album-empty"]').exists()).toBe(true)
    library.smartAlbums = [rated()]
    await flushPromises()
    await w.get('[data-testid="smart-album-filter"]').setValue('zz')
    expect(w.find('[data-testid="smart-album-none-found"]').exists()).toBe(true)
  })
})

describe('the smart album editor', () => {
  it('a failed option load leaves the picker empty and the rule keeps its value', async () => {
    mock.on('get_all_tags', () => {
      throw 'Error while getting tags: disk I/O error'
    })
    const w = await mountIt(SmartAlbumEdit, { smartAlbum: rated() })
    const picker = w.get('[data-testid="smart-rule-0"] [data-testid="picker-button"]')
    // The raw value stands in for the label it could not find.
    expect(picker.text()).toBe('42')
    await picker.trigger('click')
    expect(w.findAll('[data-testid="picker-option"]')).toHaveLength(0)
    expect(w.find('[data-testid="picker-none"]').exists()).toBe(true)
    await w.get('[data-testid="smart-edit-ok"]').trigger('click')
    const [def] = w.emitted('ok')![0] as any[]
    expect(def.query.rules).toEqual([{ id: 'r1', field: 'tag', operator: 'has', value: 42 }])
  })
  it('Escape closes the picker first, then the editor', async () => {
    mock.on('get_all_tags', [{ id: 42, name: 'Family', path: 'People|Family' }, { id: 7, name: 'Rome', path: 'Travel|Rome' }])
    const w = await mountIt(SmartAlbumEdit, { smartAlbum: rated() })
    const ui = useUiStore()
    expect(w.get('[data-testid="picker-button"]').text()).toBe('People › Family')
    await w.get('[data-testid="picker-button"]').trigger('click')
    const box = w.get('[data-testid="picker-filter"]')
    await box.setValue('rom')
    await box.trigger('keydown', { key: 'Enter' })
    expect(w.find('[data-testid="picker-popup"]').exists()).toBe(false)
    expect(w.get('[data-testid="picker-button"]').text()).toBe('Travel › Rome')
    await w.get('[data-testid="picker-button"]').trigger('click')
    ;(w.get('[data-testid="picker-filter"]').element as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(w.find('[data-testid="picker-popup"]').exists()).toBe(false)
    expect(w.emitted('cancel')).toBeUndefined()
    expect(ui.inputStack.at(-1)).toBe('SmartAlbumEdit')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('cancel')).toHaveLength(1)
  })
})
