// @vitest-environment happy-dom
// Sharing files out of the library and bringing them in: the clipboard and its limits, opening
// in an application of the user's and managing them, the wallpaper, and files dropped or pasted
// into the window.
import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { i18n, t } from '../src/i18n'
import { clipboardPaths, createClipboard } from '../src/content/actions/clipboard'
import { createExternalApps, kindOf } from '../src/content/actions/externalApps'
import { setWallpaper } from '../src/content/actions/wallpaper'
import { createDrops, fileUrlToPath, MAX_DROPPED_BYTES } from '../src/content/actions/drops'
import ExternalAppsDialog from '../src/components/dialogs/ExternalAppsDialog.vue'
import { useConfigStore } from '../src/stores/config'
import type { AFile } from '../src/content/sources'
import { file, freshMockHost } from './contentFixture'

const host = freshMockHost()
const tr = (k: string, n?: Record<string, unknown>, p?: number) => (p === undefined ? t(k, n ?? {}) : t(k, n ?? {}, p))
const live = (id: number) => file(id, { file_path: `/p/L${id}.HEIC`, name: `L${id}.HEIC`, media_subtype: 'live_photo', live_photo_video_id: id + 100, live_photo_video_path: `/p/L${id}.MOV` })
const plain = (id: number, extra: Record<string, unknown> = {}) => file(id, { file_path: `/p/f${id}.jpg`, name: `f${id}.jpg`, ...extra })

function sink() {
  const toasts: [string, string][] = []
  return { toasts, toast: (m: string, type: string) => toasts.push([m, type]) }
}

describe('the clipboard', () => {
  it('12 selected: the first 10 are copied within 20 paths, a unit never split, and the limit is told', async () => {
    const mock = host()
    mock.on('check_file_accessibility', true)
    mock.on('copy_images', (a: any) => a.filePaths.length, { asIs: true })
    // 8 Live Photos (16 paths) then 4 single files: the 10 first give 16 + 2 = 18 paths.
    const selected = [...Array.from({ length: 8 }, (_, i) => live(i + 1)), ...Array.from({ length: 4 }, (_, i) => plain(i + 20))]
    const s = sink()
    let asked = 0
    await createClipboard({
      libraryId: () => 'L1', selectionMode: () => true, selectedCount: () => 12,
      firstTargets: async (n) => ((asked = n), selected.slice(0, n)), targets: async () => selected,
      groupRawPairs: () => true, unavailable: () => false, toast: s.toast, t: tr,
    }).copyFiles()
    expect(asked).toBe(10)
    const [sent] = mock.callsOf('copy_images') as any[]
    expect(sent.filePaths).toHaveLength(18)
    expect(sent.filesOnly).toBe(true)
    expect(s.toasts).toEqual([[tr('tooltip.copy_image.success', { count: 18 }, 18), 'success'], [tr('tooltip.copy_image.limit', { count: 10 }), 'warning']])
  })

  it('leaves out a unit that would pass the limit, and takes a later one that fits', () => {
    const files = [...Array.from({ length: 9 }, (_, i) => live(i + 1)), plain(11), live(10), plain(12)]
    const { paths } = clipboardPaths(files, true)
    expect(paths).toHaveLength(20)
    expect(paths).not.toContain('/p/L10.MOV')
    expect(paths.slice(18)).toEqual(['/p/f11.jpg', '/p/f12.jpg'])
  })
})

describe('external applications', () => {
  const apps = { image: [{ id: 'image:/usr/share/applications/gimp.desktop', name: 'GIMP', path: '/usr/share/applications/gimp.desktop' }], video: [] }
  const make = (files: AFile[], s = sink()) =>
    createExternalApps({
      targets: async () => files, unavailable: () => false, apps: (k) => apps[k], defaultApp: (k) => apps[k][0] ?? null,
      dialogs: { question: async () => true } as any, toast: s.toast, t: tr,
    })

  it.each([
    ['images and RAW files', [plain(1), plain(2, { file_type: 3 })], 'image'],
    ['videos', [plain(1, { file_type: 2 })], 'video'],
    ['a mix', [plain(1), plain(2, { file_type: 2 })], null],
  ])('%s are of kind %s', (_, files, kind) => expect(kindOf(files as AFile[])).toBe(kind))

  it('opens with the default app; a mix and a kind without an app are refused with their notices', async () => {
    const mock = host()
    mock.on('check_file_accessibility', true)
    mock.on('open_files_with_app', null, { asIs: true })
    await make([plain(1), plain(2)]).open()
    expect(mock.callsOf('open_files_with_app')).toEqual([{ filePaths: ['/p/f1.jpg', '/p/f2.jpg'], appPath: '/usr/share/applications/gimp.desktop' }])
    const s = sink()
    await make([plain(1), plain(2, { file_type: 2 })], s).open()
    await make([plain(3, { file_type: 2 })], s).open()
    expect(s.toasts.map(([m]) => m)).toEqual([t('tooltip.open_external.mixed_selection'), t('tooltip.open_external.no_app')])
    expect(mock.callsOf('open_files_with_app')).toHaveLength(1)
  })

  it('refuses a sixth application of a kind', async () => {
    const mock = host()
    const config = useConfigStore()
    const five = Array.from({ length: 5 }, (_, i) => ({ id: `image:/a${i}.desktop`, name: `A${i}`, path: `/a${i}.desktop` }))
    config.setExternalAppGroup('image', { defaultId: five[0].id, apps: five })
    mock.on('plugin:dialog|open', '/a6.desktop', { asIs: true })
    mock.on('get_external_app_display_name', 'Six')
    const w = mount(ExternalAppsDialog, { global: { plugins: [i18n] }, attachTo: document.body })
    expect(await (w.vm as any).add('image')).toBe(false)
    expect(config.settings.externalApps.image.apps).toHaveLength(5)
    expect((w.find('[data-testid="external-apps-add-image"]').element as HTMLButtonElement).disabled).toBe(true)
    expect(await (w.vm as any).add('video')).toBe(true)
    expect(config.settings.externalApps.video).toEqual({ defaultId: 'video:/a6.desktop', apps: [{ id: 'video:/a6.desktop', name: 'Six', path: '/a6.desktop' }] })
    w.unmount()
  })
})

describe('the wallpaper', () => {
  it.each([
    ['a JPEG', plain(1), null],
    ['a RAW file of a pair: its JPEG goes with it', plain(2, { file_path: '/p/r.dng', file_type: 3, media_subtype: 'raw_jpeg_pair', live_photo_video_path: '/p/r.jpg' }), '/p/r.jpg'],
  ])('%s', async (_, f, companionPath) => {
    const mock = host()
    mock.on('check_file_accessibility', true)
    mock.on('set_desktop_wallpaper', null, { asIs: true })
    const s = sink()
    await setWallpaper({ file: () => f as AFile, unavailable: () => false, toast: s.toast, t: (k) => t(k) })
    expect(mock.callsOf('set_desktop_wallpaper')).toEqual([{ filePath: f.file_path, companionPath }])
    expect(s.toasts).toEqual([[t('tooltip.set_desktop_wallpaper.success'), 'success']])
  })
})

describe('drops and the clipboard paste', () => {
  it.each([
    ['file:///home/u/a%20b.jpg', '/home/u/a b.jpg'],
    ['file://localhost/home/u/a.jpg', '/home/u/a.jpg'],
    ['file://host/a.jpg', null],
    ['https://example.com/a.jpg', null],
  ])('%s → %s', (url, path) => expect(fileUrlToPath(url, 'linux')).toBe(path))

  const folder = { albumId: 3, folderId: 30, folderPath: '/lib/in' }
  const drops = (s = sink()) => createDrops({
    libraryId: () => 'L1', folder: async () => folder, groupRawPairs: () => false, toast: s.toast, t: tr,
    emit: () => undefined, reloadInPlace: () => undefined,
  })
  const object = (name: string, size: number) => ({ name, size, bytes: async () => new Uint8Array(Math.min(size, 1 << 16)).fill(7).buffer })

  it('imports the paths of a URI list; another host is refused and nothing is sent', async () => {
    const mock = host()
    mock.on('import_files', [], { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    const s = sink()
    expect(await drops(s).drop({ uriList: 'file:///home/u/a.jpg\r\nfile://host/b.jpg\r\n', plainText: '', files: [] })).toBe(1)
    expect((mock.callsOf('import_files') as any[])[0]).toMatchObject({ filePaths: ['/home/u/a.jpg'], folderId: 30, folderPath: '/lib/in' })
    expect(await drops(s).drop({ uriList: 'file://host/b.jpg', plainText: '', files: [] })).toBe(0)
    expect(mock.callsOf('import_files')).toHaveLength(1)
    expect(s.toasts.at(-1)).toEqual([t('msgbox.drop_import.no_files'), 'warning'])
  })

  it('a 300 MB object is not imported; a 20 MiB one goes as Base64 text', async () => {
    const mock = host()
    mock.on('import_file_bytes', (a: any) => file(9, { name: a.name }), { asIs: true })
    mock.on('recount_album', null, { asIs: true })
    const s = sink()
    expect(await drops(s).drop({ uriList: '', plainText: '', files: [object('big.mov', 300_000_000)] })).toBe(0)
    expect(s.toasts).toEqual([[t('msgbox.drop_import.no_files'), 'warning']])
    expect(await drops(s).drop({ uriList: '', plainText: '', files: [object('ok.jpg', 20 * 1024 * 1024), object('none', 10)] })).toBe(1)
    const [sent] = mock.callsOf('import_file_bytes') as any[]
    expect(typeof sent.bytes).toBe('string')
    expect(atob(sent.bytes.slice(0, 8))).toBe('\x07\x07\x07\x07\x07\x07')
    expect(sent.name).toBe('ok.jpg')
    expect(MAX_DROPPED_BYTES).toBe(209715200)
  })

  it('a paste reports a pair failure by its message and an empty clipboard by its notice', async () => {
    const mock = host()
    mock.on('is_directory_accessible', true)
    const s = sink()
    mock.on('import_clipboard', () => {
      throw 'clipboard_pair_failed: The video could not be copied'
    })
    await drops(s).paste()
    mock.on('import_clipboard', [])
    await drops(s).paste()
    expect(s.toasts).toEqual([['The video could not be copied', 'error'], [t('msgbox.drop_import.no_clipboard_image'), 'info']])
  })
})

describe('refreshing a selection', () => {
  it('cancelled after 3 of 10: three were read, the batch is ended once, and the dialog closes itself', async () => {
    const mock = host()
    mock.on('begin_file_refresh_batch', 4, { asIs: true })
    mock.on('end_file_refresh_batch', null, { asIs: true })
    const waiting: (() => void)[] = []
    mock.on('refresh_selected_file_info', (a: any) => new Promise((r) => waiting.push(() => r({ file: file(a.fileId), size_delta: 0, skipped: false, warning: null, error: null }))), { asIs: true })
    const RefreshFileInfoDialog = (await import('../src/components/dialogs/RefreshFileInfoDialog.vue')).default
    const w = mount(RefreshFileInfoDialog, {
      props: { libraryId: 'L1', fileIds: Array.from({ length: 10 }, (_, i) => i + 1), thumbnailSize: 256, rawDisplayOptions: {} },
      global: { plugins: [i18n] }, attachTo: document.body,
    })
    for (let i = 0; i < 3; i++) {
      await flushPromises()
      if (i === 2) (w.vm as any).cancel()
      waiting.shift()!()
    }
    await flushPromises()
    expect(mock.callsOf('refresh_selected_file_info')).toHaveLength(3)
    expect((mock.callsOf('refresh_selected_file_info') as any[])[0]).toMatchObject({ batchId: 4, libraryId: 'L1' })
    expect(mock.callsOf('end_file_refresh_batch')).toEqual([{ batchId: 4 }])
    const [[done]] = w.emitted('done') as any
    expect([done.files.length, done.cancelled]).toEqual([3, true])
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})

describe('dragging out of the window', () => {
  it('1001 files warn and start nothing; a drag gets its id from "Preparing:" and a release cancels it', async () => {
    const { createDragOut } = await import('../src/content/actions/drags')
    const mock = host()
    let onEvent = ''
    mock.on('start_file_drag', (a: any) => ((onEvent = a.onEvent), new Promise(() => undefined)), { asIs: true })
    mock.on('cancel_file_drag', null, { asIs: true })
    const s = sink()
    const drag = createDragOut({ groupRawPairs: () => true, unavailable: () => false, preview: async () => new Uint8Array([1, 2]), toast: s.toast, t: (k, n) => t(k, n ?? {}) })
    expect(await drag.start(Array.from({ length: 1001 }, (_, i) => plain(i + 1)))).toBe(false)
    expect(s.toasts).toEqual([[t('tooltip.drag_out.too_many', { count: 1000 }), 'warning']])
    expect(mock.callsOf('start_file_drag')).toEqual([])

    const started = drag.start([live(1)])
    await flushPromises()
    expect(mock.callsOf('start_file_drag')[0]).toMatchObject({ paths: ['/p/L1.HEIC', '/p/L1.MOV'], preview: 'AQI=' })
    mock.send(onEvent, 'Preparing:r7')
    expect(await drag.start([plain(2)])).toBe(false)
    await drag.cancel()
    expect(mock.callsOf('cancel_file_drag')).toEqual([{ requestId: 'r7' }])
    mock.send(onEvent, 'Cancelled')
    expect(await started).toBe(true)
    expect(drag.running()).toBe(false)
  })
})
