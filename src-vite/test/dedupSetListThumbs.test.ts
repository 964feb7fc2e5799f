// @vitest-environment happy-dom
// The set list's thumbnails while it scrolls: rows that come in during a scroll ask for none
// until the list stands still, and a row that had one keeps it meanwhile.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import SetListSplit from '../src/components/dedup/SetListSplit.vue'
import { freshMockHost } from './contentFixture'

freshMockHost()
afterEach(() => vi.useRealTimers())

describe('the set list while it scrolls', () => {
  it('withholds the thumbnails of rows that scroll in until it settles', async () => {
    vi.useFakeTimers()
    const sets = Array.from({ length: 1000 }, (_, i) => ({ id: i + 1 }))
    const Host = defineComponent(() => () =>
      h(SetListSplit as any, { sets, setKey: (s: { id: number }) => s.id, open: false, testid: 't' }, {
        row: ({ set, thumb }: { set: { id: number }; thumb: boolean }) => h('span', { 'data-row': set.id, 'data-thumb': String(thumb) }),
      }))
    const w = mount(Host, { attachTo: document.body })
    const thumbs = () => Object.fromEntries([...document.querySelectorAll('[data-row]')].map((r) => [Number(r.getAttribute('data-row')), r.getAttribute('data-thumb')]))
    expect(thumbs()[1]).toBe('true')

    const list = document.querySelector('[data-testid="t-sets"]') as HTMLElement
    Object.defineProperty(list, 'clientHeight', { value: 400, configurable: true })
    list.scrollTop = 40 * 500
    list.dispatchEvent(new Event('scroll'))
    await nextTick()
    const moving = thumbs()
    expect(moving[500]).toBe('false')  // scrolled in: no request yet
    list.scrollTop = 0
    list.dispatchEvent(new Event('scroll'))
    await nextTick()
    expect(thumbs()[1]).toBe('true')  // had its thumbnail before the scroll

    list.scrollTop = 40 * 500
    list.dispatchEvent(new Event('scroll'))
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(thumbs()[500]).toBe('true')
    w.unmount()
  })
})
