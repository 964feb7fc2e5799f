// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import MessageBox from '../src/components/MessageBox.vue'
import ContentToolbar from '../src/components/content/ContentToolbar.vue'
import { useConfigStore } from '../src/stores/config'
import { i18n } from '../src/i18n'
import { useUiStore } from '../src/stores/ui'
import { clampDialogPosition, readDialogPosition, storeDialogPosition } from '../src/components/dialogPosition'

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('dialog position', () => {
  it.each([
    [{ x: -1000, y: -50 }, { x: -(400 - 96), y: 0 }],
    [{ x: 5000, y: 5000 }, { x: 1024 - 96, y: 768 - 96 }],
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
  ])('keeps 96 px of a 400 px dialog inside the window: %o → %o', (p, out) => {
    expect(clampDialogPosition(p, 400, 1024, 768)).toEqual(out)
  })

  it('stores rounded positions per key and ignores bad stored values', () => {
    storeDialogPosition('edit-metadata', { x: 10.6, y: 20.2 })
    expect(localStorage.getItem('vyx.dialog.pos.edit-metadata')).toBe('{"x":11,"y":20}')
    expect(readDialogPosition('edit-metadata')).toEqual({ x: 11, y: 20 })
    localStorage.setItem('vyx.dialog.pos.bad', '{"x":"a"}')
    expect(readDialogPosition('bad')).toBeNull()
  })
})

describe('MessageBox', () => {
  const mountBox = (props: Record<string, unknown>) =>
    mount(MessageBox, { props, attachTo: document.body, global: { plugins: [i18n] } })

  it('refuses an invalid file name and confirms a valid one with Enter', async () => {
    const w = mountBox({ title: 'Rename', showInput: true, inputText: 'a/b', needValidateInput: true })
    await nextTick()
    expect(useUiStore().isInputActive('MessageBox')).toBe(true)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await nextTick()
    expect(w.emitted('ok')).toBeUndefined()
    expect(w.text()).toContain('A name cannot be empty')
    await w.find('input').setValue('holiday.jpg')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(w.emitted('ok')).toEqual([['holiday.jpg']])
    w.unmount()
    expect(useUiStore().inputStack).toEqual([])
  })

  it('cancels with Escape, but not while loading', async () => {
    const w = mountBox({ message: 'line 1\nline 2', isLoading: true })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('cancel')).toBeUndefined()
    await w.setProps({ isLoading: false })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('cancel')).toHaveLength(1)
    expect(w.text()).toContain('OK')
    w.unmount()
  })
})

describe('the content toolbar\'s filter', () => {
  // File type values: 1 images, 2 videos, 4 RAW; none or all three is no filter.
  it.each([
    [0, false, false],
    [7, false, false],
    [5, false, true],
    [2, false, true],
    [4, false, true],
    [0, true, true],
    [7, true, true],
  ])('file type %i with favourites only %s shows the filter on: %s', async (fileType, favoritesOnly, on) => {
    const config = useConfigStore()
    const w = mount(ContentToolbar, {
      props: { title: ['All files'], filtersDisabled: false, groupDisabled: false, total: 3 },
      global: { plugins: [i18n] },
    })
    Object.assign(config.search, { fileType: 0, favoritesOnly: false })
    await nextTick()
    expect(w.get('[data-testid="file-type-menu"]').attributes('data-filter-on')).toBe('false')
    Object.assign(config.search, { fileType, favoritesOnly })
    await nextTick()
    expect(w.get('[data-testid="file-type-menu"]').attributes('data-filter-on')).toBe(String(on))
    expect(w.get('[data-testid="file-type-icon"]').classes().includes('text-primary')).toBe(on)
    expect(w.find('[data-testid="file-type-on"]').exists()).toBe(on)
    w.unmount()
  })
})

describe('the content toolbar\'s sort and group menus', () => {
  it.each([
    ['sort-menu', { sortType: 3, sortOrder: 0 }, ['Name', 'Ascending']],
    ['group-menu', { groupBy: 3, sortType: 0 }, ['Month']],
    // A random sort shows no grouping, whatever is stored.
    ['group-menu', { groupBy: 3, sortType: 7 }, ['None']],
  ])('%s with %j checks %j', async (menu, search, checked) => {
    const config = useConfigStore()
    Object.assign(config.search, search)
    const w = mount(ContentToolbar, {
      props: { title: ['All files'], filtersDisabled: false, groupDisabled: false, total: 3 },
      global: { plugins: [i18n] },
      attachTo: document.body,
    })
    await w.get(`[data-testid="${menu}"] button`).trigger('click')
    await nextTick()
    const marked = [...document.body.querySelectorAll('[role="menu"] a')]
      .filter((a) => a.textContent!.trim().startsWith('✓'))
      .map((a) => a.textContent!.replace('✓', '').trim())
    expect(marked).toEqual(checked)
    w.unmount()
  })
})
