// @vitest-environment happy-dom
// Availability of a selection larger than what is loaded, and Save in the unsaved-edits question.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import { createSelectionAvailability } from '../src/content/selectionAvailability'
import { quickSaveParams } from '../src/content/quickSave'
import { useUiStore, type Adjustments } from '../src/stores/ui'
import { useToastStore } from '../src/stores/toast'
import { file, freshMockHost, mountContentList, wait } from './contentFixture'

describe('availability of a large selection', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function check(selected: number[], loadedIds: number[], answer: (ids: number[]) => unknown[] | null) {
    const asked: number[][] = []
    const a = createSelectionAvailability({
      selectedIds: () => selected,
      loadedFiles: () => loadedIds.map((id) => file(id)),
      fetch: async (ids) => {
        asked.push(ids)
        return answer(ids) as any
      },
      isUnreachable: (f) => f.album_accessible === false,
    })
    return { a, asked }
  }
  const ids = (from: number, n: number) => Array.from({ length: n }, (_, k) => from + k)

  it('reads the unloaded ids 100 ms after the last change, 500 a call, and finds the unreachable and cloud-only ones', async () => {
    const { a, asked } = check(ids(1, 1203), ids(1, 3), (chunk) =>
      chunk.map((id) => file(id, { album_accessible: id !== 1100, cloud_only: id === 700 })))
    a.changed()
    await vi.advanceTimersByTimeAsync(60)
    a.changed()
    await vi.advanceTimersByTimeAsync(99)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked.map((c) => [c[0], c.length])).toEqual([[4, 500], [504, 500], [1004, 200]])
    expect(a.state).toMatchObject({ unavailable: true, cloudOnly: true, checking: false })
  })

  it('an answer shorter than asked abandons the check', async () => {
    const { a, asked } = check(ids(1, 1100), [], (chunk) => chunk.slice(1).map((id) => file(id, { album_accessible: false })))
    a.changed()
    await vi.advanceTimersByTimeAsync(100)
    expect(asked).toHaveLength(1)
    expect(a.state.unavailable).toBe(false)
  })

  it('a selection of loaded files is judged at once, without asking', async () => {
    const { a, asked } = check([1, 2], [1, 2, 3], () => [])
    a.changed()
    await vi.advanceTimersByTimeAsync(200)
    expect(asked).toEqual([])
    expect(a.state).toMatchObject({ unavailable: false, cloudOnly: false, checking: false })
  })
})

const host = freshMockHost()

describe('a large selection in the content view', () => {
  it('an unreachable file among the unloaded selected ones disables the actions that need originals', async () => {
    const mock = host()
    mock.on('get_files_by_ids', (a: any) => a.fileIds.map((id: number) => file(id, { album_id: 7, album_accessible: id !== 900, file_path: `/p/f${id}.jpg` })))
    mock.on('save_xmp_metadata', { savedIds: [], failures: [] })
    const { w } = await mountContentList(mock, 1000)
    useUiStore().setActivePane('content')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true }))
    await wait(300)
    await flushPromises()
    const asked = mock.callsOf('get_files_by_ids').flatMap((c: any) => c.fileIds)
    expect(asked).toContain(900)
    expect(Math.max(...mock.callsOf('get_files_by_ids').map((c: any) => c.fileIds.length))).toBeLessThanOrEqual(500)
    w.findComponent({ name: 'GridView' }).vm.$emit('item-action', 0, new MouseEvent('contextmenu'))
    await flushPromises()
    const items = w.findComponent({ name: 'ContextMenu' }).props('items') as any[]
    expect(items.find((i) => i.id === 'save-xmp')?.disabled).toBe(true)
    w.unmount()
  }, 30_000)
})

describe('saving quick edits', () => {
  const adj = (a: Partial<Adjustments>): Adjustments => ({
    filePath: '/p/a.jpeg', brightness: 0, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: null, resize: null, ...a,
  })
  const f = { id: 1, file_path: '/p/a.jpeg', width: 4000, height: 3000, e_orientation: 6 }

  it('writes the adjustments into the file itself, unchanged values left out', () => {
    expect(quickSaveParams(f, adj({ brightness: 20, saturation: 150, filter: 'sepia' }))).toEqual({
      sourceFilePath: '/p/a.jpeg', destFilePath: '/p/a.jpeg', outputFormat: 'jpg', quality: 80, orientation: 6,
      flipHorizontal: false, flipVertical: false, rotate: 0, crop: { x: 0, y: 0, width: 0, height: 0 }, resize: { width: 4000, height: 3000 },
      filter: 'sepia', brightness: 20, contrast: null, blur: null, hue_rotate: null, saturation: 1.5,
    })
    expect(quickSaveParams(f, adj({ resize: { width: 1999.6, height: 1500 } }))).toMatchObject({ resize: { width: 2000, height: 1500 }, saturation: null })
    expect(quickSaveParams({ ...f, file_path: '/p/b.png', e_orientation: null }, adj({ filePath: '/p/b.png' }))).toMatchObject({ outputFormat: 'png', orientation: 1 })
    // Adjustments made on another file are never written into this one.
    expect(quickSaveParams(f, adj({ filePath: '/p/other.jpeg' }))).toBeNull()
  })

  it.each([
    ['succeeds', true, 1, 0, 'Image saved'],
    ['fails', false, 0, 20, 'Could not save the image'],
  ])('Save that %s: focus moves %s, edits left %s', async (_name, answer, focusAfter, brightnessAfter, message) => {
    const mock = host()
    mock.on('edit_image', answer)
    const { w } = await mountContentList(mock, 10, (a: any) =>
      Array.from({ length: Math.max(0, Math.min(a.limit, 10 - a.offset)) }, (_, k) => file(a.offset + k + 1, { file_path: `/p/f${a.offset + k + 1}.jpg` })))
    const pinia = getActivePinia()
    const shown = vi.spyOn(useToastStore(pinia), 'show')
    const ui = useUiStore(pinia)
    ui.setActivePane('content')
    ui.setActiveAdjustments('/p/f1.jpg', { brightness: 20 })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    await flushPromises()
    const box = w.findAllComponents({ name: 'MessageBox' }).find((b) => b.props('title') === 'Unsaved Changes')!
    box.vm.$emit('ok')
    await flushPromises()
    expect((mock.callsOf('edit_image')[0] as any).params).toMatchObject({ sourceFilePath: '/p/f1.jpg', destFilePath: '/p/f1.jpg', brightness: 20 })
    expect(w.findComponent({ name: 'GridView' }).props('selectedItemIndex')).toBe(focusAfter)
    expect(ui.activeAdjustments.brightness).toBe(brightnessAfter)
    expect(ui.getFileVersion('/p/f1.jpg')).toBe(answer ? 1 : 0)
    expect(shown).toHaveBeenCalledWith(message, answer ? 'success' : 'error')
    w.unmount()
    // The toast's own timer runs a store action; let it end inside this test.
    await wait(3100)
  }, 30_000)
})
