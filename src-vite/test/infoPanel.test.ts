import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DetailLoader, DETAIL_TIMEOUT_MS, DetailCache, DETAIL_CACHE_BYTES, DETAIL_REST_MS, RestGate } from '../src/info/details'
import { fieldValue, neededDetailSections, sectionShown, shownFields } from '../src/info/visibility'
import { directionRefText, formatCompass, formatPlace, isOpenableLink } from '../src/info/formats'
import { fitFields } from '../src/info/fit'
import { statusFieldValue, summaryTexts } from '../src/info/statusFields'
import { renameTarget } from '../src/info/rename'
import { normalizeStatusBarFields } from '../src/settings/statusBar'
import { quickSave, quickSaveParams } from '../src/content/quickSave'

const t = (k: string, n?: Record<string, unknown>) => (n ? `${k}${JSON.stringify(n)}` : k)
const ctx = { details: {} as Record<string, string>, t, language: 'en', locale: 'en-US' }

describe('which fields and sections the panel shows', () => {
  const chosen = ['file.name', 'location.geo_location', 'location.gps', 'location.map', 'capture.camera']
  const noGps = { id: 1, name: 'a.jpg', e_make: 'Canon', e_model: 'EOS R5' }
  const value = (f: Record<string, any>) => (k: string) => fieldValue(k, f, ctx)

  it('hides a section without values only when hide-empty is on', () => {
    expect(sectionShown('location', chosen, true, value(noGps))).toBe(false)
    expect(sectionShown('location', chosen, false, value(noGps))).toBe(true)
    const withGps = { ...noGps, gps_latitude: 48.8566, gps_longitude: 2.3522, geo_name: 'Paris', geo_cc: 'FR' }
    expect(shownFields('location', chosen, true, value(withGps))).toEqual(['location.geo_location', 'location.gps', 'location.map'])
    expect(fieldValue('location.geo_location', withGps, ctx)).toBe('Paris, France')
    // Fields that are not chosen never show, however full.
    expect(shownFields('capture', chosen, false, value(noGps))).toEqual(['capture.camera'])
  })

  it('asks only for the detail sections a chosen field needs, and falls back to the record', () => {
    expect(neededDetailSections(['capture.camera', 'location.gps'])).toEqual([])
    expect(neededDetailSections(['source.rightsUrl', 'capture.flash', 'location.direction'])).toEqual(['source', 'capture', 'location'])
    const f = { id: 1, e_flash: 'Fired', e_software: 'Darktable' }
    expect(fieldValue('capture.flash', f, ctx)).toBe('Fired')
    expect(fieldValue('capture.flash', f, { ...ctx, details: { flash: 'Off, Did not fire' } })).toBe('Off, Did not fire')
    expect(fieldValue('source.software', f, ctx)).toBe('Darktable')
    expect(fieldValue('capture.taken_at', { id: 1, taken_date: 1_700_000_000 }, ctx)).toBe('')
  })
})

describe('panel formats', () => {
  it.each([
    [359.6, 'N 359.6°'], ['1798/5', 'N 359.6°'], ['45/0', ''], ['90 deg', 'E 90°'], [400, ''], [22.4, 'N 22.4°'], [22.6, 'NE 22.6°'], [0, 'N 0°'], [180, 'S 180°'], [-1, ''], ['', ''], ['abc', ''],
  ])('direction %j → %j', (v, out) => expect(formatCompass(v)).toBe(out))

  it('names the direction reference and the place', () => {
    expect(directionRefText('T', t)).toBe('file_info.true_north')
    expect(directionRefText('Magnetic North', t)).toBe('file_info.magnetic_north')
    expect(directionRefText('True direction', t)).toBe('file_info.true_north')
    expect(directionRefText('Magnetic direction', t)).toBe('file_info.magnetic_north')
    expect(directionRefText('X', t)).toBe('X')
    expect(formatPlace({ geo_name: 'Shibuya', geo_admin1: 'Tokyo', geo_cc: 'JP' }, 'de')).toBe('Shibuya, Tokyo, Japan')
  })

  it.each([
    ['https://example.com/rights', true], ['http://x', true], ['mailto:a@b.c', true], ['file:///etc/passwd', false],
    ['javascript:alert(1)', false], ['ftp://x', false],
  ])('%s is a link: %s', (url, ok) => expect(isOpenableLink(url as string)).toBe(ok))

  it.each([
    ['IMG_1.jpg', 'Holiday', 'Holiday.jpg'], ['IMG_1.jpg', 'Holiday.JPG', 'Holiday.jpg'], ['IMG_1.jpg', 'IMG_1', null],
    ['IMG_1.jpg', '  ', null], ['IMG_1.jpg', 'a/b', null], ['IMG_1.jpg', 'a:b', null], ['README', 'NOTES', 'NOTES'],
  ])('renaming %s to %j asks for %j', (old, typed, out) => expect(renameTarget(old as string, typed as string)).toBe(out))
})

describe('reading only where the focus rests', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('runs a change after a rest at once, a walk only once it stops, and nothing after cancel', () => {
    const ran: number[] = []
    const gate = new RestGate()
    gate.run(() => ran.push(1))
    expect(ran).toEqual([1])
    // A held key: a change every 33 ms.
    for (let i = 2; i <= 6; i++) {
      vi.advanceTimersByTime(33)
      gate.run(() => ran.push(i))
    }
    expect(ran).toEqual([1])
    expect(gate.pending).toBe(true)
    vi.advanceTimersByTime(DETAIL_REST_MS - 1)
    expect(ran).toEqual([1])
    vi.advanceTimersByTime(1)
    expect(ran).toEqual([1, 6])
    // After a rest the next single step runs at once again.
    vi.advanceTimersByTime(DETAIL_REST_MS)
    gate.run(() => ran.push(7))
    expect(ran).toEqual([1, 6, 7])
    vi.advanceTimersByTime(10)
    gate.run(() => ran.push(8))
    gate.cancel()
    vi.advanceTimersByTime(10 * DETAIL_REST_MS)
    expect(ran).toEqual([1, 6, 7])
  })
})

describe('details read on demand', () => {
  let calls: { cmd: string; args: any; resolve: (v: unknown) => void; reject: (e: unknown) => void }[]
  let ids: number
  const make = () =>
    new DetailLoader({
      call: (cmd, args) => new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject })
        if (cmd !== 'get_file_metadata_details') resolve(null)
      }),
      uuid: () => `id-${++ids}`,
    })
  const detailCalls = () => calls.filter((c) => c.cmd === 'get_file_metadata_details')
  const cancels = () => calls.filter((c) => c.cmd === 'cancel_file_metadata_requests').flatMap((c) => c.args.requestIds)
  const file = (id: number, extra: Record<string, unknown> = {}) => ({ id, file_path: `/p/${id}.jpg`, modified_at: 100, last_scan_time: 5, ...extra })
  beforeEach(() => {
    vi.useFakeTimers()
    calls = []
    ids = 0
  })
  afterEach(() => vi.useRealTimers())

  it('sends one request per open section and shows the answer', async () => {
    const d = make()
    d.setFile('lib', file(1))
    const done = d.load(['source', 'capture'])
    expect(detailCalls().map((c) => c.args.section)).toEqual(['source', 'capture'])
    detailCalls()[0].resolve({ rightsUrl: { values: ['https://x', ' '], source: 'XMP' }, credit: { values: ['A', 'B'], source: 'XMP' } })
    detailCalls()[1].resolve({ flash: { values: ['Fired'], source: 'EXIF:Flash' } })
    await done
    expect(d.fields).toEqual({ rightsUrl: 'https://x', credit: 'A\nB', flash: 'Fired' })
    // Loaded sections are not asked again.
    await d.load(['source', 'capture'])
    expect(detailCalls()).toHaveLength(2)
  })

  it('times out after 10 s: the request is cancelled and the retry shown', async () => {
    const d = make()
    d.setFile('lib', file(1))
    const done = d.load(['capture'])
    await vi.advanceTimersByTimeAsync(DETAIL_TIMEOUT_MS)
    await done
    expect(cancels()).toEqual(['id-1'])
    expect(d.failed(['capture'])).toBe(true)
    expect(d.sections.capture.error).toBe('Metadata read timed out')
    // Retry sends a new request, whose answer clears the failure.
    const again = d.load(['capture'], { force: true })
    detailCalls()[1].resolve({ flash: { values: ['Off'], source: 'EXIF:Flash' } })
    await again
    expect(d.failed(['capture'])).toBe(false)
    expect(d.fields.flash).toBe('Off')
  })

  it('moving on cancels the previous file and drops its late answer', async () => {
    const d = make()
    d.setFile('lib', file(1))
    void d.load(['source'])
    d.setFile('lib', file(2))
    const second = d.load(['source'])
    expect(cancels()).toEqual(['id-1'])
    detailCalls()[0].resolve({ credit: { values: ['old file'], source: 'XMP' } })
    detailCalls()[1].resolve({ credit: { values: ['new file'], source: 'XMP' } })
    await second
    await Promise.resolve()
    expect(d.fields).toEqual({ credit: 'new file' })
  })

  it('shows a cached file at once and reads it again; a changed modification time makes every section stale', async () => {
    const d = make()
    d.setFile('lib', file(1))
    let p = d.load(['source'])
    detailCalls()[0].resolve({ credit: { values: ['one'], source: 'XMP' } })
    await p
    d.setFile('lib', file(2))
    p = d.load(['source'])
    detailCalls()[1].resolve({})
    await p
    d.setFile('lib', file(1))
    expect(d.fields).toEqual({ credit: 'one' })
    p = d.load(['source'])
    expect(detailCalls()).toHaveLength(3)
    detailCalls()[2].resolve({ credit: { values: ['one'], source: 'XMP' } })
    await p
    d.setFile('lib', file(1, { modified_at: 200 }))
    p = d.load(['source', 'capture', 'location'])
    expect(detailCalls().slice(3).map((c) => c.args.section)).toEqual(['source', 'capture', 'location'])
  })

  it('keeps 16 entries and 4 MiB, the oldest going first', () => {
    const cache = new DetailCache()
    for (let i = 1; i <= 17; i++) cache.put(`k${i}`, { credit: 'x' })
    expect(cache.keys()).toHaveLength(16)
    expect(cache.keys()[0]).toBe('k2')
    const big = 'y'.repeat(DETAIL_CACHE_BYTES / 2 / 2 - 100)
    cache.put('big1', { credit: big })
    cache.put('big2', { credit: big })
    cache.put('big3', { credit: big })
    expect(cache.keys()).toContain('big3')
    expect(cache.keys()).not.toContain('big1')
  })

  it('reads nothing of a file that cannot be reached', async () => {
    const d = make()
    d.setFile('lib', file(1), false)
    await d.load(['source'])
    expect(detailCalls()).toHaveLength(0)
  })
})

describe('status bar', () => {
  it.each([
    ['all fit, the last taking the room left', [100, 80], 300, 2, 184],
    ['the last field cut', [100, 80, 120], 300, 3, 300 - 100 - 80 - 32],
    ['room below 32 px drops the field', [100, 180], 140, 1, 140],
    ['exactly 32 px left keeps it', [100, 180], 148, 2, 32],
    ['below 32 px nothing is shown', [100], 20, 0, 0],
  ])('%s', (_n, widths, room, count, last) => {
    const fit = fitFields(widths as number[], room as number)
    expect(fit.count).toBe(count)
    expect(fit.lastWidth).toBe(last)
  })

  it('merges the old colour fields into one', () => {
    const list = normalizeStatusBarFields([{ key: 'name', visible: true }, { key: 'iccProfile', visible: true }, { key: 'bitDepth', visible: false }])
    expect(list.filter((f) => f.key === 'colorInfo')).toEqual([{ key: 'colorInfo', visible: true }])
  })

  it('shows the position with grouping, and the selection in selection mode', () => {
    const c = { t, locale: 'en-US' }
    expect(summaryTexts({ selectedItemIndex: 1233, totalFileCount: 100_000, totalFileSize: 0, selectionCount: 0, selectionSize: 0, selectionMode: false }, c).items)
      .toBe('statusbar.items_summary{"count":"1,234 / 100,000","size":"0 KB"}')
    const sel = summaryTexts({ selectedItemIndex: 3, totalFileCount: 10, totalFileSize: 2048, selectionCount: 3, selectionSize: 1024, selectionMode: true }, c)
    expect(sel.items).toContain('"count":"10"')
    const one = summaryTexts({ selectedItemIndex: 0, totalFileCount: 1, totalFileSize: 0, selectionCount: 0, selectionSize: 0, selectionMode: false }, {
      t: (k, n, plural) => `${k}:${plural}`, locale: 'en-US',
    })
    expect(one.items).toBe('statusbar.items_summary:1')
    expect(sel.selection).toBe('statusbar.selection_summary{"count":"3","size":"1 KB"}')
    const f = { name: 'IMG.jpg', size: 2048, width: 6000, height: 4000, rotate: 90, icc_profile: 'sRGB', bit_depth: 8, media_subtype: 'raw_jpeg_pair' }
    expect(statusFieldValue('dimension', f, c)).toBe('6000 × 4000 · 3:2 (24.0 MP) · 90°')
    expect(statusFieldValue('colorInfo', f, c)).toBe('sRGB · 8 bit')
    expect(statusFieldValue('name', f, c)).toBe('statusbar.name_and_size{"name":"IMG.jpg RAW+JPEG","size":"2 KB"}')
  })
})

describe('quick save', () => {
  const adj = (filePath: string) => ({ filePath, brightness: 20, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: null, resize: null })

  it.each(['/p/a.cr2', '/p/a.heic', '/p/a.tif', '/p/a.tiff', '/p/a.dng'])('refuses %s: nothing is sent, the edits stay', async (path) => {
    expect(quickSaveParams({ id: 1, file_path: path }, adj(path))).toBeNull()
    const toast = vi.fn()
    const saved = vi.fn()
    const ok = await quickSave({ file: () => ({ id: 1, file_path: path }), adjustments: () => adj(path), available: () => true, saved, toast })
    expect(ok).toBe(false)
    expect(saved).not.toHaveBeenCalled()
    expect(toast).toHaveBeenCalledWith('tooltip.save_image.failed', 'error')
  })

  it.each([['/p/a.jfif', 'jpg'], ['/p/a.webp', 'webp'], ['/p/a.PNG', 'png']])('writes %s as %s', (path, format) =>
    expect(quickSaveParams({ id: 1, file_path: path }, adj(path))).toMatchObject({ outputFormat: format, destFilePath: path }))
})
