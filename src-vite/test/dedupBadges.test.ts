// @vitest-environment happy-dom
// The grid's duplicate badges: a tile shows "KEEP" or "DUP" while the pane's sets name its file,
// and nothing once they are gone.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import Thumbnail from '../src/components/content/Thumbnail.vue'
import { GridStyle } from '../src/content/gridLayout'
import { dedupBadges } from '../src/dedup/statusMap'
import { i18n } from '../src/i18n'

describe('duplicate badges on tiles', () => {
  it.each([
    ['keep', 'KEEP'],
    ['dup', 'DUP'],
  ] as const)('%s shows %s', async (badge, text) => {
    setActivePinia(createPinia())
    dedupBadges.value = { 1: badge }
    const w = mount(Thumbnail, {
      global: { plugins: [i18n] },
      props: {
        slotData: { id: 1, name: 'IMG_1.jpg', file_type: 1, size: 10, width: 10, height: 10 } as never,
        index: 0, box: { x: 0, y: 0, width: 140, height: 174 }, gridStyle: GridStyle.CARDS, gridSize: 120,
        labelPrimary: 3, labelSecondary: 0, src: null, isActive: false, contentActive: false,
      },
    })
    const shown = () => w.find('[data-testid="tile-dedup-badge"]')
    expect(shown().text()).toBe(text)
    expect(shown().attributes('style') ?? '').not.toContain('display: none')
    dedupBadges.value = {}
    await nextTick()
    expect(shown().text()).toBe('')
    expect(shown().attributes('style')).toContain('display: none')
    w.unmount()
  })
})
