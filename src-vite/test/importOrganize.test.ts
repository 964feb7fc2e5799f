// @vitest-environment happy-dom
// The import-and-organize dialog against the mock host: a cancelled run is continued with the
// paths it had finished, and the back end's errors are worded by the dialog.
import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { i18n, t } from '../src/i18n'
import ImportOrganizeDialog from '../src/components/dialogs/ImportOrganizeDialog.vue'
import { useLibraryStore } from '../src/stores/library'
import { freshMockHost } from './contentFixture'

const host = freshMockHost()
const album = { id: 3, path: '/lib/trips', name: 'Trips' }

function open() {
  const mock = host()
  mock.on('fetch_folder', { id: 1, name: 'trips', path: '/lib/trips', has_subfolders: false, children: [] })
  mock.on('plugin:dialog|open', '/cards/DCIM', { asIs: true })
  mock.on('count_folder', [1, 90, 9000, 10, 1000, 100, 10000])
  mock.on('import_and_organize', null, { asIs: true })
  mock.on('cancel_import_and_organize', null, { asIs: true })
  const w = mount(ImportOrganizeDialog, { props: { album }, global: { plugins: [i18n] }, attachTo: document.body })
  return { mock, w, vm: w.vm as any }
}
const finished = (mock: ReturnType<typeof host>, payload: unknown) => mock.fire('import-organize-finished', payload)

describe('import and organize', () => {
  it('a run cancelled after 40 of 100 files continues with the 40 finished paths', async () => {
    const { mock, w, vm } = open()
    await flushPromises()
    expect(useLibraryStore().destFolder).toMatchObject({ albumId: 3, folderId: null })
    await vm.chooseSource()
    await flushPromises()
    expect(w.get('[data-testid="import-organize-count"]').text()).toMatch(/^100 files \(/)
    const run = vm.start()
    await flushPromises()
    expect(mock.callsOf('import_and_organize')).toEqual([{ albumId: 3, sourcePath: '/cards/DCIM', destinationPath: '/lib/trips', layout: 'day', completedPaths: [], groupRawJpegPairs: false }])
    mock.fire('import-organize-progress', { phase: 'importing', processed: 40, total: 100, totalSize: 1, imported: 40, skipped: 0, failed: 0 })
    const done = Array.from({ length: 40 }, (_, i) => `/cards/DCIM/${i}.jpg`)
    finished(mock, { result: { completedPaths: done, total: 100, imported: 40, skipped: 0, failed: 0, cancelled: true }, error: null })
    await run
    await flushPromises()
    expect(w.get('[data-testid="import-organize-start"]').text()).toBe(t('import_organize.continue'))
    expect(w.emitted('complete')).toHaveLength(1)
    const again = vm.start()
    await flushPromises()
    expect(mock.callsOf('import_and_organize')[1].completedPaths).toEqual(done)
    finished(mock, { result: { completedPaths: done, total: 100, imported: 60, skipped: 0, failed: 0, cancelled: false }, error: null })
    await again
    w.unmount()
    expect(useLibraryStore().destFolder).toMatchObject({ albumId: null, folderPath: null })
  })

  it.each([
    ['Source and destination cannot contain one another', 'import_organize.error_nested'],
    ['The destination must be inside the album', 'import_organize.error_destination_outside'],
    ['Cannot read source folder', 'import_organize.error_source'],
  ])('"%s" is shown as its own text', async (message, key) => {
    const { mock, w, vm } = open()
    await flushPromises()
    await vm.chooseSource()
    await flushPromises()
    const run = vm.start()
    await flushPromises()
    finished(mock, { result: null, error: message })
    await run
    await flushPromises()
    expect(w.get('[data-testid="import-organize-error"]').text()).toBe(t(key))
    w.unmount()
  })
})
