// @vitest-environment happy-dom
// The grid's empty message: shown for an empty list that is ready, gone once files arrive, also
// when the list grows in place (the live scan view appends to the array it handed over).
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import GridView from '../src/components/content/GridView.vue'
import { GridStyle } from '../src/content/gridLayout'

const emptyGridProps = (files: unknown[]) => ({
  files, listVersion: 0, gridStyle: GridStyle.CARDS, gridSize: 120, thumbnailSize: 512, labelPrimary: 1, labelSecondary: 2,
  selectedItemIndex: -1, thumbs: new Map<number, string | null>(), thumbsVersion: 0, contentReady: true, emptyMessage: 'No files',
})

describe('the empty grid', () => {
  it('hides its message when files are appended to the list it shows', async () => {
    const files: unknown[] = []
    const w = mount(GridView, { props: emptyGridProps(files) })
    await nextTick()
    expect(w.find('[data-testid="grid-empty"]').text()).toContain('No files')
    files.push({ id: 1, name: 'IMG_1.jpg', file_type: 1, size: 10, width: 100, height: 100 })
    await w.setProps({ listVersion: 1 })
    expect(w.find('[data-testid="grid-empty"]').exists()).toBe(false)
    files.length = 0
    await w.setProps({ listVersion: 2 })
    expect(w.find('[data-testid="grid-empty"]').exists()).toBe(true)
    w.unmount()
  })
})
