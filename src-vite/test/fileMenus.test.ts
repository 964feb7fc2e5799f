// @vitest-environment happy-dom
// File and selection menus, the menu component's timing and placement, the file actions behind
// the entries, and the selection and focus that survive a reload of the list.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { i18n, t } from '../src/i18n'
import ContextMenu from '../src/components/ContextMenu.vue'
import { fileMenuItems, isPending, selectionMenuItems, shownActions, type FileMenuContext } from '../src/menus/fileMenu'
import { placeMenu, type MenuItem } from '../src/menus/menuItems'
import { createFileActions, type FileActionDeps } from '../src/content/fileActions'
import { restoreAfterReload, rememberForReload } from '../src/content/reloadRestore'
import { availability } from '../src/media/availability'
import { useUiStore } from '../src/stores/ui'
import { file, freshMockHost, mountContentList, wait } from './contentFixture'

const host = freshMockHost()

const ctx = (extra: Partial<FileMenuContext> = {}): FileMenuContext => ({
  albumView: false, inCollection: false, facesEnabled: true, unavailable: false, cloudOnly: false, run: () => undefined, t: (k) => t(k), ...extra,
})
const byId = (items: MenuItem[], id: string): MenuItem | undefined => {
  for (const i of items) {
    if (i.id === id && !i.hidden) return i
    const inner = i.children ? byId(i.children, id) : undefined
    if (inner) return inner
  }
  return undefined
}

describe('file menus', () => {
  it.each([
    ['an image in the album view', { file_type: 1, album_id: 2 }, { albumView: true }, ['set-album-cover', 'print', 'reveal'], []],
    ['an image in another view', { file_type: 1, album_id: 2 }, {}, ['print'], ['set-album-cover']],
    ['a video', { file_type: 2, album_id: 2 }, { albumView: true }, ['reveal'], ['print', 'search-similar', 'set-album-cover']],
    ['a file in a collection', { file_type: 1, album_id: 2 }, { inCollection: true, albumView: true }, ['remove-from-collection'], ['set-album-cover']],
    ['faces off', { file_type: 1 }, { facesEnabled: false }, [], ['find-person']],
  ])('%s', (_, f, c, offered, absent) => {
    const actions = shownActions(fileMenuItems({ id: 1, ...f }, ctx(c)))
    for (const a of offered) expect(actions).toContain(a)
    for (const a of absent) expect(actions).not.toContain(a)
    expect(actions.filter(isPending)).toEqual([])
  })

  it('an unreachable file has reveal, refresh and XMP saving disabled, the marks not', () => {
    const items = fileMenuItems({ id: 1, file_type: 1 }, ctx({ unavailable: true }))
    expect(['reveal', 'refresh-file-info', 'save-xmp', 'print'].map((id) => byId(items, id)?.disabled)).toEqual([true, true, true, true])
    expect(['favorite', 'rating-3', 'culling-pick'].map((id) => !!byId(items, id)?.disabled)).toEqual([false, false, false])
  })

  it('the selection menu with nothing selected has every entry disabled and no pending entry', () => {
    const items = selectionMenuItems({ ...ctx(), count: 0, firstFavorite: false })
    const all = (list: MenuItem[]): MenuItem[] => list.flatMap((i) => (i.hidden || i.label === '-' ? [] : [i, ...all(i.children ?? [])]))
    expect(all(items).length).toBeGreaterThan(5)
    expect(all(items).every((i) => i.disabled)).toBe(true)
    expect(shownActions(items).filter(isPending)).toEqual([])
    expect(shownActions(selectionMenuItems({ ...ctx(), count: 2, firstFavorite: true }))).toContain('unfavorite-all')
  })
})

describe('the menu component', () => {
  afterEach(() => vi.useRealTimers())

  it('stays 8 px inside the window, and opens above a trigger when there is no room below', () => {
    const view = { width: 1000, height: 800 }
    expect(placeMenu({ x: 990, y: 100 }, { width: 200, height: 300 }, view)).toEqual({ x: 792, y: 100 })
    expect(placeMenu({ x: 10, y: 700, triggerTop: 680 }, { width: 200, height: 300 }, view)).toEqual({ x: 10, y: 380 })
    expect(placeMenu({ x: 2, y: 2 }, { width: 200, height: 900 }, view)).toEqual({ x: 8, y: 8 })
  })

  it('opens a submenu after 200 ms, closes it 180 ms after the pointer leaves, and runs a chosen entry once', async () => {
    vi.useFakeTimers()
    const chosen: string[] = []
    const items: MenuItem[] = [
      { id: 'ratings', label: 'Ratings', submenuOpenDelay: 200, children: [{ id: 'rating-5', label: '5 stars', action: () => chosen.push('5') }] },
      { id: 'plain', label: 'Plain', action: () => chosen.push('plain') },
    ]
    const w = mount(ContextMenu, { props: { items, x: 10, y: 10 }, global: { plugins: [i18n] }, attachTo: document.body })
    await flushPromises()
    const row = () => document.querySelector('[data-menu-id="ratings"]') as HTMLElement
    const sub = () => document.querySelector('[data-menu-id="rating-5"]')
    row().dispatchEvent(new MouseEvent('mouseenter'))
    await vi.advanceTimersByTimeAsync(199)
    expect(sub()).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(sub()).not.toBeNull()
    row().dispatchEvent(new MouseEvent('mouseleave'))
    await vi.advanceTimersByTimeAsync(179)
    expect(sub()).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(sub()).toBeNull()
    expect(useUiStore().inputStack).toEqual(['ContextMenu'])
    ;(document.querySelector('[data-menu-id="plain"]') as HTMLElement).click()
    expect(chosen).toEqual(['plain'])
    expect(w.emitted('close')).toHaveLength(1)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('close')).toHaveLength(2)
    w.unmount()
    expect(useUiStore().inputStack).toEqual([])
  })
})

describe('file actions', () => {
  function actions(files: ReturnType<typeof file>[], extra: Partial<FileActionDeps> = {}) {
    let focus = 0
    const toasts: [string, string][] = []
    const emitted: [string, unknown][] = []
    const a = createFileActions({
      libraryId: () => 'L1', fileAt: (i) => (files[i] as any) ?? null, focused: () => focus, setFocus: (i) => (focus = i),
      selectionMode: () => false, selectedIds: () => [], mark: async () => undefined, shownAlbumId: () => 7, collectionId: () => null,
      thumbnailSize: () => 512, rawDisplayOptions: () => ({}), replaceRecord: () => undefined, reload: () => undefined, print: async () => undefined,
      searchSimilar: () => undefined, findPerson: () => undefined, selectionAvailability: () => ({ unavailable: false, cloudOnly: false }),
      emit: (e, p) => emitted.push([e, p]), toast: (m, type) => toasts.push([type, m]), t: (k, n) => t(k, n ?? {}), ...extra,
    })
    return { a, toasts, emitted, focus: () => focus }
  }

  it('R, Shift+R, Shift+R: the record holds −90 while focused, 270 is sent and stays when the focus leaves', async () => {
    host().on('set_file_rotate', 1)
    const files = [file(1, { rotate: 0 }), file(2)]
    const { a, emitted } = actions(files)
    await a.run('rotate')
    await a.run('rotate-back')
    await a.run('rotate-back')
    expect(files[0].rotate).toBe(-90)
    expect(host().callsOf('set_file_rotate').map((c) => c.rotate)).toEqual([90, 0, 270])
    expect(emitted.map(([, p]) => (p as any).rotateDelta)).toEqual([90, -90, -90])
    a.focusLeft()
    expect(files[0].rotate).toBe(270)
  })

  // The back end answers null once the cover is stored; a failure is a rejection.
  it.each([
    ['null', null, 'success', 'Album cover set', [['album-cover-changed', { albumId: 7, fileId: 1 }]]],
    ['a failure', () => { throw 'Error while setting album cover: database is locked' }, 'error', 'Could not set the album cover', []],
  ])('set-album-cover answered %s', async (_name, answer, type, text, events) => {
    host().on('set_album_cover', answer)
    const { a, toasts, emitted } = actions([file(1, { album_id: 7 })])
    await a.run('set-album-cover')
    expect(host().callsOf('set_album_cover')).toEqual([{ id: 7, fileId: 1 }])
    expect(toasts).toEqual([[type, text]])
    expect(emitted).toEqual(events)
  })

  it('reveal is refused for a file whose album cannot be reached; pending actions do nothing', async () => {
    host().on('reveal_path', null)
    availability.setAlbum('L1', 9, false)
    const { a } = actions([file(1, { album_id: 9, file_path: '/x/f1.jpg' }), file(2, { album_id: 3, file_path: '/y/f2.jpg' })])
    expect(await a.run('reveal')).toBe(false)
    expect(await a.run('reveal', 1)).toBe(true)
    expect(host().callsOf('reveal_path')).toEqual([{ path: '/y/f2.jpg' }])
    expect(await a.run('trash')).toBe(false)
    availability.clear()
  })

  it.each([
    [{ savedIds: [1, 2], failures: [] }, ['success', 'Saved metadata of 2 files']],
    [{ savedIds: [1], failures: [{ error: 'read-only' }] }, ['error', 'Could not save metadata of 1 file: read-only']],
  ])('save-xmp answering %j', async (answer, toast) => {
    host().on('save_xmp_metadata', answer)
    const { a, toasts } = actions([file(1), file(2)], { selectionMode: () => true, selectedIds: () => [1, 2] })
    await a.run('save-xmp')
    expect(host().callsOf('save_xmp_metadata')).toEqual([{ fileIds: [1, 2], libraryId: 'L1' }])
    expect(toasts).toEqual([toast])
  })

  it('refresh-file-info merges the fresh record and joins its warnings', async () => {
    const replaced: unknown[] = []
    host().on('refresh_selected_file_info', { file: { id: 1, rating: 4 }, warning: 'no EXIF', error: null, skipped: false })
    const { a, toasts, emitted } = actions([file(1)], { replaceRecord: (f) => replaced.push(f) })
    await a.run('refresh-file-info')
    expect(replaced).toEqual([expect.objectContaining({ id: 1, rating: 4, name: 'f1.jpg' })])
    expect(toasts).toEqual([['warning', 'no EXIF']])
    expect(emitted.map(([e]) => e)).toEqual(['tags-changed'])
  })
})

describe('selection and focus across reloads', () => {
  const deps = (ids: number[], position: (id: number) => number | null) => ({
    count: () => ids.length, allIds: async () => ids, position: async (id: number) => position(id), isCurrent: () => true,
  })

  it('selected {4, 9, 12} focused on 9: when 9 is gone, {4, 12} stay with the focus on 4', async () => {
    const loaded = [file(4, { size: 5 }), file(9, { size: 7 }), file(12, { size: 11 })]
    const r = rememberForReload({ mode: true, ids: new Set([4, 9, 12]), size: 23 }, loaded[1], loaded)
    const out = await restoreAfterReload(r, deps([1, 4, 12, 20], (id) => [1, 4, 12, 20].indexOf(id)))
    expect(out).toEqual({ ids: new Set([4, 12]), size: 16, focus: 1 })
  })

  it('nothing lost keeps the remembered total size', async () => {
    const r = rememberForReload({ mode: true, ids: new Set([4]), size: 999 }, null, [])
    expect(await restoreAfterReload(r, deps([4], () => 0))).toEqual({ ids: new Set([4]), size: 999, focus: 0 })
  })

  it.each([
    [57, 57],
    [null, 0],
    [-1, 0],
  ])('not in selection mode, the position query answering %s focuses %i', async (answer, focus) => {
    const r = rememberForReload({ mode: false, ids: new Set(), size: 0 }, file(3), [])
    const out = await restoreAfterReload(r, deps(Array.from({ length: 100 }, (_, i) => i), () => answer))
    expect(out).toEqual({ ids: null, size: 0, focus })
  })

  it('an empty list focuses nothing; a newer reload stops the restore', async () => {
    const r = rememberForReload({ mode: false, ids: new Set(), size: 0 }, file(3), [])
    expect((await restoreAfterReload(r, deps([], () => 0)))?.focus).toBe(-1)
    expect(await restoreAfterReload(r, { ...deps([1, 2], () => 1), isCurrent: () => false })).toBeNull()
  })

  it('in the content view a reload keeps the selection, and the focus follows its file', async () => {
    const mock = host()
    // After the reload every file sits one place further down.
    let shift = 0
    mock.on('get_query_file_position', ({ fileId }: any) => fileId - 1 + shift)
    const { w, library } = await mountContentList(mock, 40)
    useUiStore().setActivePane('content')
    const key = (k: string, o: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: `Key${k.toUpperCase()}`, ...o }))
    const focusedIndex = () => w.findComponent({ name: 'GridView' }).props('selectedItemIndex')
    const reload = async () => {
      library.library.activateTick++
      for (let i = 0; i < 8; i++) {
        await flushPromises()
        await wait(60)
      }
    }
    for (let i = 0; i < 3; i++) key('ArrowRight')
    await flushPromises()
    expect(focusedIndex()).toBe(3)
    shift = 1
    await reload()
    expect(focusedIndex()).toBe(4)
    key('a', { ctrlKey: true })
    await flushPromises()
    expect(w.get('[data-testid="selection-count"]').text()).toBe('40 selected')
    await reload()
    expect(w.get('[data-testid="selection-count"]').text()).toBe('40 selected')
    w.unmount()
  }, 20_000)
})

describe('unsaved quick edits', () => {
  it('moving the focus off a file with pending edits asks; Cancel stays, Discard clears them and moves', async () => {
    const mock = host()
    const { w } = await mountContentList(mock, 10, (a: any) => Array.from({ length: Math.max(0, Math.min(a.limit, 10 - a.offset)) }, (_, k) => file(a.offset + k + 1, { file_path: `/p/f${a.offset + k + 1}.jpg` })))
    const ui = useUiStore()
    ui.setActivePane('content')
    ui.setActiveAdjustments('/p/f1.jpg', { brightness: 20 })
    const focusedIndex = () => w.findComponent({ name: 'GridView' }).props('selectedItemIndex')
    const box = () => w.findAllComponents({ name: 'MessageBox' }).find((b) => b.props('title') === 'Unsaved Changes')
    /** Right, then the question's answer (none when it must not be asked): the focus and the edits after. */
    const moveRight = async (answer: 'cancel' | 'third' | null) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
      await flushPromises()
      if (answer) {
        expect(box()?.props('OkText')).toBe('Save')
        box()!.vm.$emit(answer)
        await flushPromises()
      } else {
        expect(box()).toBeUndefined()
      }
      return [focusedIndex(), ui.activeAdjustments.brightness]
    }
    expect(await moveRight('cancel')).toEqual([0, 20])
    expect(await moveRight('third')).toEqual([1, 0])
    // Without pending edits the focus moves at once.
    expect(await moveRight(null)).toEqual([2, 0])
    w.unmount()
  }, 20_000)
})
