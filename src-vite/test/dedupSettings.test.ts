// @vitest-environment happy-dom
// The keep rules dialog: the preferred folders resolved against the library (vanished ones
// dropped from the library's list), reordered and removed; the rules written at once.
import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import DedupSettings from '../src/components/dedup/DedupSettings.vue'
import { i18n } from '../src/i18n'
import { useConfigStore } from '../src/stores/config'
import { useLibraryStore } from '../src/stores/library'
import { freshMockHost } from './contentFixture'

const host = freshMockHost()

describe('the keep rules dialog', () => {
  it('drops vanished folders, reorders and removes the others, and writes the rules at once', async () => {
    host().on('get_all_album_folders', [
      { id: 1, album_id: 1, name: 'a', path: '/p/a', created_at: 0, modified_at: 0, is_favorite: false, is_excluded_from_search: false, file_count: 0, has_subfolders: false },
      { id: 2, album_id: 1, name: 'b', path: '/p/b', created_at: 0, modified_at: 0, is_favorite: false, is_excluded_from_search: false, file_count: 0, has_subfolders: false },
    ])
    const library = useLibraryStore()
    const config = useConfigStore()
    library.dedupPreferredFolderIds = [2, 9, 1]
    const w = mount(DedupSettings, { global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    expect(library.dedupPreferredFolderIds).toEqual([2, 1])
    const rows = () => [...document.querySelectorAll('[data-testid="dedup-preferred-folder"]')].map((r) => r.textContent?.slice(0, 4))
    expect(rows()).toEqual(['/p/b', '/p/a'])
    ;(document.querySelectorAll('[data-testid="dedup-preferred-folder"] button')[1] as HTMLButtonElement).click()
    await flushPromises()
    expect(library.dedupPreferredFolderIds).toEqual([1, 2])
    const select = document.querySelector('[data-testid="dedup-rule-preferredDate"]') as HTMLSelectElement
    select.value = 'createdLatest'
    select.dispatchEvent(new Event('change'))
    expect(config.dedup.keepRules.preferredDate).toBe('createdLatest')
    w.unmount()
  })
})
