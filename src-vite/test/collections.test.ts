// @vitest-environment happy-dom
// The collections tray, the collection dialog and the metadata dialog against the mock host: the
// tray's filter and limit, the neighbour of a deleted collection, free default names, the dialog's
// mixed cycle and its apply, and which typed metadata fields are sent.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { i18n } from '../src/i18n'
import CollectionTray from '../src/components/home/CollectionTray.vue'
import AddToCollectionDialog from '../src/components/dialogs/AddToCollectionDialog.vue'
import EditMetadataDialog from '../src/components/dialogs/EditMetadataDialog.vue'
import { defaultCollectionName, neighbourAfterDelete, reorderedItems, nameErrorKey } from '../src/home/collections'
import { commonValue, metadataChanges } from '../src/info/metadataEdit'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { freshMockHost, settle } from './contentFixture'
import type { MockHost } from './mock-host'

const host = freshMockHost()
const item = (id: number, name = `C${id}`) => ({ id, name, sortOrder: id, count: 0, createdAt: 0, updatedAt: 0 })
const many = (n: number) => Array.from({ length: n }, (_v, i) => item(i + 1))

async function init(mock: MockHost) {
  mock.on('get_app_config', { current_library_id: 'L1' })
  mock.on('get_current_library_state', null)
  mock.on('save_library_state', true)
  const library = useLibraryStore()
  await library.init()
  useConfigStore().collectionTray.expanded = true
  return library
}

describe('collection rules', () => {
  it('the neighbour below takes a deleted collection\'s place, else the one above', () => {
    const list = many(3)
    expect(neighbourAfterDelete(list, 2)).toBe(3)
    expect(neighbourAfterDelete(list, 3)).toBe(2)
    expect(neighbourAfterDelete([item(1)], 1)).toBeNull()
  })

  it('names the next collection from the number upward, past taken names', () => {
    const nameOf = (i: number) => `Collection ${i}`
    expect(defaultCollectionName([], 1, nameOf)).toBe('Collection 1')
    expect(defaultCollectionName([{ name: 'Collection 1' }], 1, nameOf)).toBe('Collection 2')
    expect(defaultCollectionName([{ name: 'collection 2' }], 2, nameOf)).toBe('Collection 3')
  })

  it('a move stores every collection with its new index; a taken name is told apart from other failures', () => {
    expect(reorderedItems(many(3), 0, 2)).toEqual([{ id: 2, sortOrder: 0 }, { id: 3, sortOrder: 1 }, { id: 1, sortOrder: 2 }])
    expect(nameErrorKey('A collection with this name already exists')).toBe('collection.name_exists')
    expect(nameErrorKey(new Error('disk full'))).toBe('collection.name_save_failed')
  })
})

describe('collections tray', () => {
  it('shows the filter above 10 collections, and drops it (cleared) at 10', async () => {
    const mock = host()
    await init(mock)
    let list = many(11)
    mock.on('list_collections', () => list)
    mock.on('get_collection_counts', {})
    const w = mount(CollectionTray, { global: { plugins: [i18n] } })
    await settle()
    await w.find('[data-testid="collection-filter"]').setValue('C1')
    expect(w.findAll('[data-testid="collection-name"]').map((e) => e.text())).toEqual(['C1', 'C10', 'C11'])
    list = many(10)
    mock.fire('collections-changed', {})
    await settle()
    expect(w.find('[data-testid="collection-filter"]').exists()).toBe(false)
    expect(w.findAll('[data-testid="collection-name"]')).toHaveLength(10)
    w.unmount()
  })

  it('at the limit New is disabled; two drops on the new-collection entry make "Collection 1" then "Collection 2"', async () => {
    const mock = host()
    await init(mock)
    const list: ReturnType<typeof item>[] = []
    mock.on('list_collections', () => [...list])
    mock.on('get_collection_counts', {})
    mock.on('create_collection', (a: any) => {
      if (list.some((c) => c.name.toLowerCase() === a.name.toLowerCase())) throw 'A collection with this name already exists'
      const c = item(list.length + 1, a.name)
      list.push(c)
      return c
    })
    mock.on('add_files_to_collection', (a: any) => ({ added: a.fileIds.length, skipped: 0, addedFileIds: a.fileIds, skippedFileIds: [] }))
    const w = mount(CollectionTray, { global: { plugins: [i18n] } })
    await settle()
    expect(w.find('[data-testid="collection-empty"]').text()).toContain('Drag photos and videos here')
    await (w.vm as any).dropFiles('new', [1, 2])
    await (w.vm as any).dropFiles('new', [3])
    await settle()
    expect(list.map((c) => c.name)).toEqual(['Collection 1', 'Collection 2'])
    expect(mock.callsOf('add_files_to_collection')).toEqual([{ collectionId: 1, fileIds: [1, 2] }, { collectionId: 2, fileIds: [3] }])
    useConfigStore().main.maxCollectionCount = 2
    await settle()
    expect(w.find('[data-testid="collection-new"]').attributes('disabled')).toBeDefined()
    w.unmount()
  })

  it('deleting the selected collection selects the one below, else the one above', async () => {
    const mock = host()
    const library = await init(mock)
    let list = many(3)
    mock.on('list_collections', () => list)
    mock.on('get_collection_counts', { 1: 2 })
    mock.on('delete_collection', (a: any) => {
      list = list.filter((c) => c.id !== a.id)
      return 1
    })
    const w = mount(CollectionTray, { global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    for (const [selected, next] of [[2, 3], [3, 1]] as const) {
      await w.find(`[data-testid="collection-row-${selected}"]`).trigger('click')
      await w.find(`[data-testid="collection-row-${selected}"]`).trigger('contextmenu')
      await settle()
      ;(document.querySelector('[data-menu-id="collection-delete"]') as HTMLElement).click()
      await settle()
      ;(document.querySelector('[data-testid="msgbox-ok"]') as HTMLElement | null)?.click()
      await settle()
      expect(library.collection.selectedId).toBe(next)
    }
    w.unmount()
  })
})

describe('collection dialog', () => {
  async function open(mock: MockHost) {
    await init(mock)
    mock.on('list_collections', many(3))
    mock.on('get_collection_selection_counts', [{ collection_id: 1, count: 1 }, { collection_id: 2, count: 2 }])
    const w = mount(AddToCollectionDialog, { props: { fileIds: [5, 6, 6, -1] }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    return w
  }
  const row = (w: ReturnType<typeof mount>, id: number) => w.find(`[data-testid="collection-dialog-row-${id}"]`)

  it('a mixed collection goes mixed, ticked, empty, mixed with nothing pending and OK disabled', async () => {
    const mock = host()
    const w = await open(mock)
    const seen = [row(w, 1).attributes('data-state')]
    for (let i = 0; i < 3; i++) {
      await row(w, 1).trigger('click')
      seen.push(row(w, 1).attributes('data-state'))
    }
    expect(seen).toEqual(['some', 'all', 'none', 'some'])
    expect(w.find('[data-testid="collection-dialog-ok"]').attributes('disabled')).toBeDefined()
    w.unmount()
  })

  it('OK sends each change for the unique files, counts a failure and goes on', async () => {
    const mock = host()
    const w = await open(mock)
    mock.on('add_files_to_collection', () => Promise.reject('gone'))
    mock.on('remove_files_from_collection', 2)
    await row(w, 3).trigger('click')
    await row(w, 2).trigger('click')
    expect(row(w, 2).attributes('data-pending')).toBe('remove')
    await w.find('[data-testid="collection-dialog-ok"]').trigger('click')
    await settle()
    expect(mock.callsOf('add_files_to_collection')).toEqual([{ collectionId: 3, fileIds: [5, 6] }])
    expect(mock.callsOf('remove_files_from_collection')).toEqual([{ collectionId: 2, fileIds: [5, 6] }])
    const applied = w.emitted('applied')?.[0]?.[0] as any
    expect(applied.failed).toBe(1)
    expect(applied.removedCollectionIds).toEqual([2])
    w.unmount()
  })

  it('proposes "Add to collection", then "Add to collection 1" beside a taken one', async () => {
    const mock = host()
    await init(mock)
    mock.on('list_collections', [item(1, 'add to collection')])
    mock.on('get_collection_selection_counts', [])
    const w = mount(AddToCollectionDialog, { props: { fileIds: [5] }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    await w.find('[data-testid="collection-dialog-new"]').trigger('click')
    expect((w.find('[data-testid="tag-name-input"]').element as HTMLInputElement).value).toBe('Add to collection 1')
    w.unmount()
  })
})

describe('metadata dialog', () => {
  const files = [
    { id: 1, e_title: 'A', comments: 'same' }, { id: 2, e_title: 'B', comments: 'same' }, { id: 3, e_title: 'C', comments: 'same' },
  ]
  it.each([
    ['the title untouched', {}, [], {}],
    ['a value all three have', { comments: 'same' }, ['comments'], {}],
    ['one typed field that differs', { e_title: ' New ', comments: 'same' }, ['e_title', 'comments'], { e_title: 'New' }],
    ['an emptied title', { e_title: '' }, ['e_title'], { e_title: '' }],
  ] as const)('%s', (_name, values, typed, expected) => {
    expect(metadataChanges(files, { ...values }, [...typed])).toEqual(expected)
  })

  it('starts each field at the common value; sends only a typed difference, to the library opened with', async () => {
    const mock = host()
    const library = await init(mock)
    expect(commonValue(files, 'e_title')).toBe('')
    expect(commonValue(files, 'comments')).toBe('same')
    useConfigStore().infoPanel.fields = ['organization.e_title', 'organization.comments']
    mock.on('edit_file_metadata', null)
    const w = mount(EditMetadataDialog, { props: { files: files as any, focusField: 'comments' }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    expect(document.activeElement?.getAttribute('data-field')).toBe('comments')
    await w.find('[data-testid="metadata-save"]').trigger('click')
    expect(mock.callsOf('edit_file_metadata')).toEqual([])
    await w.find('[data-testid="metadata-e_title"]').setValue('Trip')
    await w.find('[data-testid="metadata-save"]').trigger('click')
    await settle()
    expect(mock.callsOf('edit_file_metadata')).toEqual([{ libraryId: 'L1', fileIds: [1, 2, 3], changes: { e_title: 'Trip' } }])
    expect(w.emitted('saved')?.[0]?.[1]).toEqual({ e_title: 'Trip' })
    w.unmount()
    const again = mount(EditMetadataDialog, { props: { files: files as any }, global: { plugins: [i18n] } })
    library._libraryId = 'L2'
    await settle()
    expect(again.emitted('cancel')).toHaveLength(1)
    again.unmount()
  })

  it('without organisation fields: the notice and Cancel only; a failed save keeps the dialog with the message', async () => {
    const mock = host()
    await init(mock)
    useConfigStore().infoPanel.fields = []
    const w = mount(EditMetadataDialog, { props: { files: files as any }, global: { plugins: [i18n] } })
    expect(w.find('[data-testid="metadata-no-fields"]').text()).toBe('No fields to edit')
    expect(w.find('[data-testid="metadata-save"]').exists()).toBe(false)
    w.unmount()
    useConfigStore().infoPanel.fields = ['organization.e_title']
    mock.on('edit_file_metadata', () => Promise.reject('read-only'))
    const v = mount(EditMetadataDialog, { props: { files: files as any }, global: { plugins: [i18n] } })
    await v.find('[data-testid="metadata-e_title"]').setValue('X')
    await v.find('[data-testid="metadata-save"]').trigger('click')
    await settle()
    expect(v.find('[data-testid="metadata-error"]').text()).toBe('Could not save metadata')
    expect(v.emitted('saved')).toBeUndefined()
    v.unmount()
  })
})
