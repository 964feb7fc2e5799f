// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../src/host'
import { i18n, t } from '../src/i18n'
import { createMontageState, type MontageFile } from '../src/montage/state'
import { saveMontage, proposeSave } from '../src/montage/saving'
import { MONTAGE_DEFAULTS } from '../src/montage/settings'
import { selectionMenuItems } from '../src/menus/fileMenu'
import { createFileActions, type FileActionDeps } from '../src/content/fileActions'
import Montage from '../src/views/Montage.vue'
import { createMockHost, type MockHost } from './mock-host'

const photo = (id: number, over: Partial<MontageFile> = {}): MontageFile => ({
  id, name: `p${id}.jpg`, file_path: `/photos/trip/p${id}.jpg`, file_type: 1, width: 4000, height: 3000, rotate: 0, ...over,
})

function state(files: MontageFile[], stored: Record<string, unknown> = {}) {
  const written: Record<string, unknown>[] = []
  const s = createMontageState({ stored: () => stored, store: (c) => written.push(c), random: () => 0.5 })
  s.setFiles(files)
  return { s, written }
}

describe('montage state', () => {
  it('refuses to remove below two files, and keeps the pile in place when one goes', async () => {
    const two = state([photo(1), photo(2)]).s
    expect(two.remove(1)).toBe(false)
    expect(two.items.value).toHaveLength(2)

    const { s } = state([photo(1), photo(2), photo(3), photo(4)], { mode: 'pile' })
    const before = new Map(s.items.value.map((i) => [i.fileId, i]))
    expect(s.remove(2)).toBe(true)
    expect(s.items.value.map((i) => i.fileId).sort()).toEqual([1, 3, 4])
    for (const it of s.items.value) expect(it).toEqual(before.get(it.fileId))
  })

  it('drops hand edits when the layout changes, keeps them when the spacing changes', async () => {
    const { s, written } = state([photo(1), photo(2), photo(3)], { mode: 'pile' })
    s.edit(2, (e) => ({ ...e, dx: 0.1, scale: 9, rotation: 40 }))
    s.raise(2)
    const moved = s.items.value.find((i) => i.fileId === 2)!
    expect(moved.rotation).toBe(40)
    expect(s.items.value.at(-1)!.fileId).toBe(2)
    expect(s.editOf(2).scale).toBe(4)
    s.set('spacing', 2)
    await flushPromises()
    expect(s.items.value.find((i) => i.fileId === 2)!.rotation).toBe(40)
    s.set('pageKey', 'square')
    await flushPromises()
    expect(s.items.value.find((i) => i.fileId === 2)!.rotation).not.toBe(40)
    expect(written).toEqual([{ spacing: 2 }, { pageKey: 'square' }])
  })

  it('swaps two files outside the pile, and a random collage draws a new order and seed', () => {
    const { s } = state([photo(1), photo(2), photo(3)])
    const first = s.items.value[0]
    s.swap(1, 3)
    expect(s.files.value.map((f) => f.id)).toEqual([3, 2, 1])
    expect(s.items.value[0]).toMatchObject({ fileId: 3, x: first.x, y: first.y })
    s.shuffle()
    expect(s.seed.value).toBe(1 + Math.floor(0.5 * 4294967295))
  })

  it('captions card frames only, from the chosen field', () => {
    const { s } = state([photo(1), photo(2)], { mode: 'card', captionField: 1 })
    expect(s.caption(s.items.value[0], 'en')).toMatchObject({ text: 'p1.jpg', height: 0.025 })
    s.set('mode', 'grid')
    expect(s.caption(s.items.value[0], 'en')).toBeNull()
  })
})

describe('saving', () => {
  const input = () => state([photo(1), photo(2)]).s.renderInput({ locale: 'en' })
  const deps = (files: string[], render: (p: any) => Promise<unknown> = async () => null) => ({
    exists: async (p: string) => files.includes(p), render, t: (k: string) => t(k),
  })

  it('proposes the first file\'s folder and the first free name', async () => {
    expect(await proposeSave('/photos/trip/p1.jpg', 0, deps(['/photos/trip/montage_1.jpg']).exists)).toEqual({ folder: '/photos/trip', name: 'montage_2' })
  })

  it.each([
    ['', 'montage_1', 'Choose a folder.', undefined],
    ['/photos', 'a|b', t('msgbox.input.file_name_invalid'), undefined],
    ['/photos', 'montage_2', 'File already exists', 'montage_4'],
  ])('folder %j name %j → "%s"', async (folder, name, error, next) => {
    const r = await saveMontage(input(), folder, name, deps(['/photos/montage_2.jpg', '/photos/montage_3.jpg']))
    expect(r).toEqual({ ok: false, error, ...(next ? { name: next } : {}) })
  })

  it('shows "File already exists" and the next name when the renderer finds the file there', async () => {
    const r = await saveMontage(input(), '/photos', 'montage_3', deps([], async () => { throw 'File already exists: /photos/montage_3.jpg' }))
    expect(r).toEqual({ ok: false, error: 'File already exists', name: 'montage_4' })
  })

  it('reports any other failure after "Failed to save the collage:", and a success with the path', async () => {
    const r = await saveMontage(input(), '/ro', 'montage_1', deps([], async () => { throw new Error('Permission denied (os error 13)') }))
    expect(r).toEqual({ ok: false, error: 'Failed to save the collage: Permission denied (os error 13)' })
    const sent: any[] = []
    const ok = await saveMontage({ ...input(), format: 1 }, '/photos', 'montage_1', deps([], async (p) => sent.push(p)))
    expect(ok).toEqual({ ok: true, filePath: '/photos/montage_1.png' })
    expect(sent[0]).toMatchObject({ destFilePath: '/photos/montage_1.png', outputFormat: 'png', width: 3508, height: 2480 })
  })
})

describe('the main window', () => {
  const ctx = (count: number) => ({
    count, firstFavorite: false, albumView: true, inCollection: false, facesEnabled: false, unavailable: false, cloudOnly: false,
    run: () => undefined, t: (k: string) => k,
  })
  it('offers "Create collage..." for two or more selected files that can be reached', () => {
    const item = (c: ReturnType<typeof ctx>) => selectionMenuItems(c).find((i) => i.id === 'create-montage')!
    expect(item(ctx(2))).toMatchObject({ hidden: false, disabled: false })
    expect(item(ctx(1)).disabled).toBe(true)
    expect(item({ ...ctx(3), cloudOnly: true }).disabled).toBe(true)
    expect(item({ ...ctx(3), unavailable: true }).disabled).toBe(true)
  })

  it('opens the montage with the selection in its order, videos known to the list left out there', async () => {
    const opened: any[] = []
    const actions = createFileActions({
      libraryId: () => 'lib', fileAt: () => null, focused: () => -1, setFocus: () => undefined, selectionMode: () => true,
      selectedIds: () => [5, 3, 9], selectionAvailability: () => ({ unavailable: false, cloudOnly: false }),
      loadedFiles: () => [{ id: 3, file_type: 2 }, { id: 5, file_type: 1 }] as any,
      openMontage: async (f) => void opened.push(f),
    } as unknown as FileActionDeps)
    expect(await actions.run('create-montage')).toBe(true)
    expect(opened).toEqual([[{ id: 5, file_type: 1 }, { id: 3, file_type: 2 }, { id: 9, file_type: null }]])
  })
})

describe('the window', () => {
  let mock: MockHost
  beforeEach(() => {
    setActivePinia(createPinia())
    mock = createMockHost({ label: 'montage', commands: { get_app_config: { current_library_id: 'lib' } } })
    setBridge(mock.bridge)
  })
  afterEach(() => setBridge(null))

  async function open(fileIds: string) {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/montage', component: Montage }] })
    await router.push(`/montage?fileIds=${fileIds}`)
    const w = mount(Montage, { global: { plugins: [i18n, router] }, attachTo: document.body })
    await flushPromises()
    return w
  }

  it('shows the not-enough message with Save and Print off when fewer than 2 photos remain', async () => {
    mock.on('get_file_info', (a) => (a.fileId === 1 ? photo(1) : a.fileId === 2 ? { ...photo(2), file_type: 2 } : null), { asIs: true })
    const w = await open('1,2,3,0,-3,x')
    expect(mock.callsOf('get_file_info').map((a) => a.fileId)).toEqual([1, 2, 3])
    expect(w.find('[data-testid="montage-not-enough"]').text()).toBe('Select at least 2 photos to create a collage.')
    expect(w.find('[data-testid="montage-save"]').attributes('disabled')).toBeDefined()
    expect(w.find('[data-testid="montage-print"]').attributes('disabled')).toBeDefined()
    expect(w.findAll('[data-montage-frame]')).toHaveLength(0)
    w.unmount()
  })

  it('lays out the photos, titles the window with the count, and keeps the settings it is given', async () => {
    mock.on('get_file_info', (a) => photo(Number(a.fileId)), { asIs: true })
    const w = await open(Array.from({ length: 150 }, (_, i) => i + 1).join(','))
    expect(mock.callsOf('get_file_info')).toHaveLength(100)
    expect(w.find('[data-testid="title-bar"]').text()).toContain('Collage - 100 selected')
    expect(w.findAll('[data-montage-frame]')).toHaveLength(100)
    expect(w.find('[data-testid="montage-export-line"]').text()).toBe('Export: 3508 × 2480 px · 300 dpi')
    await w.find('[data-testid="montage-mode-pile"]').trigger('click')
    expect(mock.emitted.filter((e) => e.event === 'montage-config-changed').map((e) => e.payload)).toEqual([{ mode: 'pile' }])
    expect(MONTAGE_DEFAULTS.mode).toBe('grid')
    w.unmount()
  }, 30_000)
})
