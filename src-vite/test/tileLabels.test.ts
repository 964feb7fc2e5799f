// @vitest-environment happy-dom
// The size a card tile writes under its image when its label shows the megapixels.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Thumbnail from '../src/components/content/Thumbnail.vue'
import { GridStyle } from '../src/content/gridLayout'
import { applyLanguage } from '../src/i18n'

describe('a card\'s megapixel label', () => {
  // The digits are grouped as the interface's language groups them, whatever the system's.
  it.each([
    [300, 200, '60,000 px', 'en'],
    [640, 480, '307,200 px', 'en'],
    [640, 480, '307.200 px', 'de'],
    [999, 1000, '999,000 px', 'en'],
    [1000, 1000, '1.0 MP', 'en'],
    [6000, 4000, '24.0 MP', 'en'],
    [0, 200, '', 'en'],
    [null, null, '', 'en'],
  ])('%s × %s shows %j in %s', (width, height, text, language) => {
    applyLanguage(language)
    const w = mount(Thumbnail, {
      props: {
        slotData: { id: 1, name: 'IMG_1.jpg', file_type: 1, size: 10, width, height } as never,
        index: 0, box: { x: 0, y: 0, width: 140, height: 174 }, gridStyle: GridStyle.CARDS, gridSize: 120,
        labelPrimary: 3, labelSecondary: 0, src: null, isActive: false, contentActive: false,
      },
    })
    expect(w.findAll('p').map((p) => p.text())).toEqual([text])
    w.unmount()
    applyLanguage('en')
  })
})
