// @vitest-environment happy-dom
// The size a card tile writes under its image when its label shows the megapixels.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Thumbnail from '../src/components/content/Thumbnail.vue'
import { GridStyle } from '../src/content/gridLayout'

describe('a card\'s megapixel label', () => {
  it.each([
    [300, 200, '60,000 px'],
    [999, 1000, '999,000 px'],
    [1000, 1000, '1.0 MP'],
    [6000, 4000, '24.0 MP'],
    [0, 200, ''],
    [null, null, ''],
  ])('%s × %s shows %j', (width, height, text) => {
    const w = mount(Thumbnail, {
      props: {
        slotData: { id: 1, name: 'IMG_1.jpg', file_type: 1, size: 10, width, height } as never,
        index: 0, box: { x: 0, y: 0, width: 140, height: 174 }, gridStyle: GridStyle.CARDS, gridSize: 120,
        labelPrimary: 3, labelSecondary: 0, src: null, isActive: false, contentActive: false,
      },
    })
    expect(w.findAll('p').map((p) => p.text())).toEqual([text])
    w.unmount()
  })
})
