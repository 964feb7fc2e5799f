// @vitest-environment happy-dom
// Selection of the content view and the one-key marks.
import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useUiStore } from '../src/stores/ui'
import { useToastStore } from '../src/stores/toast'
import { createSelection } from '../src/content/selection'
import { setMark, setMarks } from '../src/content/marks'
import { file, freshMockHost, mountContentList } from './contentFixture'

const host = freshMockHost()

describe('selection model', () => {
  function model(n: number, unloaded: [number, number] | null = null, failLoad = false) {
    const slots: (ReturnType<typeof file> | null)[] = Array.from({ length: n }, (_, i) => (unloaded && i >= unloaded[0] && i <= unloaded[1] ? null : file(i + 1)))
    const failed: string[] = []
    const sel = createSelection({
      fileAt: (i) => slots[i] ?? null,
      count: () => n,
      loadRange: async (a, b) => {
        if (failLoad) return false
        for (let i = a; i <= b; i++) slots[i] ??= file(i + 1)
        return true
      },
      allIds: async () => slots.map((_, i) => i + 1),
      totalSize: () => n * 10,
      onLoadFailed: () => failed.push('selection_load_failed'),
    })
    return { sel, failed }
  }

  it('Ctrl-click on 5 with 2 focused enters selection mode with both, focus on 5', async () => {
    const { sel } = model(20)
    expect(await sel.click(5, { ctrlKey: true }, 2)).toBe(5)
    expect(sel.state.mode).toBe(true)
    expect([...sel.state.ids].sort((a, b) => a - b)).toEqual([3, 6])
  })

  it('Shift-click from 3 to 250 loads the missing files and selects 248; focus and anchor 250', async () => {
    const { sel } = model(300, [100, 199])
    expect(await sel.click(250, { shiftKey: true }, 3)).toBe(250)
    expect(sel.state.ids.size).toBe(248)
    expect(sel.state.anchor).toBe(250)
    expect(sel.state.size).toBe(2480)
  })

  it('a gap that cannot be loaded selects nothing and says so', async () => {
    const { sel, failed } = model(300, [100, 199], true)
    expect(await sel.click(250, { shiftKey: true }, 3)).toBeNull()
    expect(sel.state.ids.size).toBe(0)
    expect(failed).toEqual(['selection_load_failed'])
  })

  it('in selection mode, Shift-click gives the range from the anchor the clicked item’s new state', async () => {
    const { sel } = model(20)
    sel.enter()
    await sel.click(10, {}, 0)
    await sel.click(14, { shiftKey: true }, 10)
    expect([...sel.state.ids].sort((a, b) => a - b)).toEqual([11, 12, 13, 14, 15])
  })

  it('select all takes every id and the list total; none keeps the mode; invert works on loaded items', async () => {
    const { sel } = model(12, [6, 11])
    await sel.selectAll()
    expect(sel.state.ids.size).toBe(12)
    expect(sel.state.size).toBe(120)
    sel.selectNone()
    expect(sel.state.mode).toBe(true)
    sel.invert()
    expect(sel.state.ids.size).toBe(6)
  })
})

describe('marks', () => {
  // A failure reaches here as null (failures.ts); 0 rows changed means the file is gone.
  it.each([['a failure', () => { throw 'Error while setting file rating: database is locked' }], ['0', 0]])('a rating answered %s is put back', async (_name, answer) => {
    host().on('set_file_rating', answer)
    const f = file(1, { rating: 2 })
    expect(await setMark(f, 'rating', 4)).toBe(false)
    expect(f.rating).toBe(2)
  })

  it('a batch answered null changes no record', async () => {
    host().on('batch_update_file_metadata', () => {
      throw 'rolled back'
    })
    const files = [file(1), file(2)]
    expect(await setMarks([1, 2], files, 'rating', 3)).toBe(false)
    expect(files.map((f) => f.rating)).toEqual([0, 0])
  })
})

describe('keys on the list', () => {
  async function mountList(count = 40, lastSelectedIndex = 0) {
    const mock = host()
    mock.on('set_file_rating', 1)
    mock.on('set_file_culling_flag', 1)
    mock.on('batch_update_file_metadata', 2)
    const { w } = await mountContentList(mock, count, undefined, lastSelectedIndex)
    useUiStore().setActivePane('content')
    return w
  }
  const key = (k: string, o: KeyboardEventInit = {}) =>
    window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: /^\d$/.test(k) ? `Digit${k}` : `Key${k.toUpperCase()}`, ...o }))

  it('the first list comes back focused where the window left it, from the configuration read at start', async () => {
    const w = await mountList(40, 17)
    key('2')
    await flushPromises()
    expect(host().callsOf('set_file_rating')).toEqual([{ fileId: 18, rating: 2 }])
    expect(host().callsOf('get_app_config')).toHaveLength(1)
    w.unmount()
  }, 20_000)

  it('3 rates the focused file once, a repeat does nothing, Shift+3 rates and moves on', async () => {
    const w = await mountList()
    key('3')
    key('3', { repeat: true })
    await flushPromises()
    expect(host().callsOf('set_file_rating')).toEqual([{ fileId: 1, rating: 3 }])
    key('3', { shiftKey: true })
    await flushPromises()
    expect(host().callsOf('set_file_rating').at(-1)).toEqual({ fileId: 1, rating: 3 })
    key('3')
    await flushPromises()
    expect(host().callsOf('set_file_rating').at(-1)).toEqual({ fileId: 2, rating: 3 })
    w.unmount()
  })

  it('in selection mode a rating goes to the selection in one batch; nothing with no selection; keys wait behind a message box', async () => {
    const w = await mountList()
    key('a', { ctrlKey: true })
    await flushPromises()
    key('d', { ctrlKey: true })
    await flushPromises()
    key('3')
    await flushPromises()
    expect(host().callsOf('batch_update_file_metadata')).toEqual([])
    key('a', { ctrlKey: true })
    await flushPromises()
    key('3')
    await flushPromises()
    expect(host().callsOf('batch_update_file_metadata')).toHaveLength(1)
    expect((host().callsOf('batch_update_file_metadata')[0].params as any).rating).toBe(3)
    useUiStore().pushInputHandler('MessageBox')
    key('4')
    await flushPromises()
    expect(host().callsOf('batch_update_file_metadata')).toHaveLength(1)
    w.unmount()
  })

  it.each([
    [1001, true],
    [1000, false],
  ])('%i selected files: asked first = %s; Cancel sends nothing', async (count, asks) => {
    const w = await mountList(count)
    key('a', { ctrlKey: true })
    await flushPromises()
    key('2')
    await flushPromises()
    const box = w.findComponent({ name: 'MessageBox' })
    expect(box.exists()).toBe(asks)
    if (asks) {
      box.vm.$emit('cancel')
      await flushPromises()
      expect(host().callsOf('batch_update_file_metadata')).toEqual([])
    } else {
      expect(host().callsOf('batch_update_file_metadata')).toHaveLength(1)
    }
    w.unmount()
  })

  it('P picks the focused file and announces it', async () => {
    const w = await mountList()
    key('p')
    await flushPromises()
    expect(host().callsOf('set_file_culling_flag')).toEqual([{ fileId: 1, cullingFlag: 1 }])
    expect(host().emitted.some((e) => e.event === 'culling-status-updated')).toBe(true)
    expect(useToastStore().toasts).toHaveLength(0)
    w.unmount()
  })
})
