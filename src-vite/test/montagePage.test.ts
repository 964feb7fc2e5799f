// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { customBackground, exportSize, frameColor, hasOrientation, pageSize } from '../src/montage/page'
import { captionStripHeight, captionText, fitCaption } from '../src/montage/captions'
import { checkSave, freeMontageName, folderOf, isAlreadyExistsError, montageNumber } from '../src/montage/naming'
import { printParams, renderParams, type RenderInput } from '../src/montage/params'
import { normalizeMontageConfig, MONTAGE_DEFAULTS, percentPx, rotationLabel } from '../src/montage/settings'
import { idsFromQuery, loadMontageFiles } from '../src/montage/opening'
import { gridLayout } from '../src/montage/layouts'

describe('page', () => {
  it.each([
    ['a4', true, 3508, 2480, '3508 × 2480 px · 300 dpi'],
    ['a4', false, 2480, 3508, '2480 × 3508 px · 300 dpi'],
    ['photo', true, 1772, 1181, '1772 × 1181 px · 300 dpi'],
    ['screen', false, 2160, 3840, '2160 × 3840 px'],
    ['square', true, 3000, 3000, '3000 × 3000 px'],
    ['nonsense', true, 3508, 2480, '3508 × 2480 px · 300 dpi'],
  ])('%s landscape %s → %i × %i, "%s"', (key, landscape, w, h, line) => {
    expect(pageSize(key, landscape)).toEqual({ width: w, height: h })
    expect(exportSize(key, landscape)).toBe(line)
  })
  it('offers no orientation for the square page', () => {
    expect([hasOrientation('a4'), hasOrientation('square')]).toEqual([true, false])
  })

  it.each([
    ['#f5f0e6', '#d8d3ca'],
    ['#202020', '#ffffff'],
    ['#ffffff', '#e0e0e0'],
    ['#7c2d12', '#ffffff'],
  ])('frames on %s are %s', (bg, frame) => expect(frameColor(bg)).toBe(frame))

  it.each([
    ['#00ff88', '#00ff88'],
    ['#ABCDEF', '#abcdef'],
    ['#fff', '#7c2d12'],
    ['00ff88', '#7c2d12'],
    ['#ffffff', '#7c2d12'],
    ['#F5F0E6', '#7c2d12'],
    ['#202020', '#7c2d12'],
    [42, '#7c2d12'],
  ])('a stored custom colour %s counts as %s', (stored, shown) => expect(customBackground(stored)).toBe(shown))
})

describe('settings', () => {
  it('fills a missing group with the defaults and drops values out of range', () => {
    expect(normalizeMontageConfig(undefined)).toEqual(MONTAGE_DEFAULTS)
    expect(normalizeMontageConfig({ mode: 'pile', spacing: 6, border: 0.25, maxRotation: -1, captionField: 9, format: 2, pageKey: 'letter', background: 'red' }))
      .toEqual({ ...MONTAGE_DEFAULTS, mode: 'pile', border: 0.25, format: 2 })
  })
  it('shows spacing in pixels of the page and rotation with its sign', () => {
    expect(percentPx(1, 3508)).toBe('35 px')
    expect(percentPx(0.25, 3000)).toBe('8 px')
    expect(rotationLabel(12)).toBe('±12°')
  })
})

describe('captions', () => {
  it.each([
    [0.5, 0.01, 0.025],
    [0.05, 0.01, (0.05 - 0.02) * 0.3],
    [0.02, 0.015, 0],
  ])('a frame %d high with border %d gets a strip of %d', (h, b, strip) => expect(captionStripHeight(h, b)).toBeCloseTo(strip, 12))

  // One unit per character.
  const measure = (s: string) => [...s].length
  it.each([
    ['IMG_0001.jpg', 20, 'IMG_0001.jpg'],
    ['IMG_0001.jpg', 12, 'IMG_0001.jpg'],
    ['IMG_0001.jpg', 8, 'IMG_000…'],
    ['a very long file name indeed.jpeg', 10, 'a very lo…'],
    ['abc', 0.5, ''],
  ])('%s in %d → %s', (text, width, cut) => {
    const out = fitCaption(text, width, measure)
    expect(out).toBe(cut)
    expect(measure(out)).toBeLessThanOrEqual(width)
  })

  it('takes each field from the record', () => {
    const f = { name: 'a.jpg', size: 2 * 1024 * 1024, width: 4000, height: 3000, geo_name: 'Lyon', e_make: 'Canon', e_model: 'Canon EOS R5', e_lens_model: 'RF 24-70', e_focal_length: '50 mm', e_f_number: 'f/2.8', e_iso_speed: '100' }
    expect([0, 1, 2, 3, 5, 6, 7, 8].map((k) => captionText(f, k, 'en'))).toEqual(
      ['', 'a.jpg', '2.00 MB', '4000 × 3000', 'Lyon', 'Canon EOS R5', 'RF 24-70', '50 mm, f/2.8, ISO 100'])
    expect(captionText(f, 4, 'en')).toBe('')
    expect(captionText({ taken_date: 1700000000 }, 4, 'en')).toMatch(/23/)
  })
})

describe('render record', () => {
  const page = { width: 3508, height: 2480 }
  const aspect = page.height / page.width
  const input = (over: Partial<RenderInput> = {}): RenderInput => ({
    page, mode: 'grid', background: '#ffffff', borderColor: '#e0e0e0', shadow: true, scaling: 0,
    items: gridLayout([{ fileId: 7, ratio: 1 }, { fileId: 9, ratio: 1 }], { aspect, spacing: 0.01, border: 0.015, maxRotation: 0, seed: 1 }),
    files: new Map([[7, { id: 7, file_path: '/p/a.jpg', e_orientation: 6, rotate: 90 }], [9, { id: 9, file_path: '/p/b.jpg' }]]),
    format: 0, quality: 1, ...over,
  })

  it('gives y and h of the page height, the turns of each file, and the chosen format', () => {
    const p = renderParams(input(), '/p/montage_1.jpg')
    const it0 = p.items[0]
    const laid = input().items[0]
    expect(it0).toEqual({ fileId: 7, x: laid.x, y: laid.y / aspect, w: laid.w, h: laid.h / aspect, rotation: 0, border: laid.border, scaling: 0, path: '/p/a.jpg', orientation: 6, rotate: 90, captionHeight: 0 })
    expect(p.items[1]).toMatchObject({ orientation: 1, rotate: 0 })
    expect(p).toMatchObject({ width: 3508, height: 2480, destFilePath: '/p/montage_1.jpg', outputFormat: 'jpg', quality: 80, background: '#ffffff', borderColor: '#e0e0e0', shadow: true })
    expect(p.forPrint).toBeUndefined()
  })

  it('crops in the layouts that always crop, carries captions, and prints as PNG without a file', () => {
    const withCap = input({ mode: 'masonry', caption: (i) => (i.fileId === 9 ? { png: 'AAAA', height: 0.02 } : null), format: 2 })
    const p = renderParams(withCap, '/p/x.webp')
    expect(p.items.map((i) => i.scaling)).toEqual([1, 1])
    expect(p.items[1]).toMatchObject({ caption: 'AAAA', captionHeight: 0.02 })
    expect('caption' in p.items[0]).toBe(false)
    expect(p.outputFormat).toBe('webp')
    expect(printParams(input())).toMatchObject({ forPrint: true, destFilePath: '', outputFormat: 'png' })
  })
})

describe('naming', () => {
  const taken = (paths: string[]) => async (p: string) => paths.includes(p)
  it('proposes the first free montage_{n} for the extension', async () => {
    expect(await freeMontageName('/p', 'jpg', taken([]))).toBe('montage_1')
    expect(await freeMontageName('/p', 'jpg', taken(['/p/montage_1.jpg']))).toBe('montage_2')
    expect(await freeMontageName('/p', 'png', taken(['/p/montage_1.jpg']))).toBe('montage_1')
    expect(await freeMontageName('/p/', 'jpg', taken(['/p/montage_1.jpg', '/p/montage_2.jpg']), 2)).toBe('montage_3')
  })
  it('skips a name whose check fails', async () => {
    const exists = async (p: string) => {
      if (p.endsWith('montage_1.jpg')) throw new Error('denied')
      return false
    }
    expect(await freeMontageName('/p', 'jpg', exists)).toBe('montage_2')
  })

  it.each([...'\\/:*?"<>|'].map((c) => [c]))('refuses a name with %s', async (c) => {
    expect(await checkSave('/p', `a${c}b`, 'jpg', taken([]))).toBe('name_invalid')
  })
  it.each([
    ['', 'montage_1', 'folder_required'],
    ['  ', 'montage_1', 'folder_required'],
    ['/p', '', 'name_invalid'],
    ['/p', 'montage_1', 'exists'],
    ['/p', 'montage_2', 'ok'],
  ])('folder %j name %j → %s', async (folder, name, result) => {
    expect(await checkSave(folder, name, 'jpg', taken(['/p/montage_1.jpg']))).toBe(result)
  })
  it('counts a failed check as an existing file', async () => {
    expect(await checkSave('/p', 'montage_9', 'jpg', () => Promise.reject(new Error('x')))).toBe('exists')
  })

  it('reads folders, numbers and the renderer\'s refusal', () => {
    expect([folderOf('/p/q/a.jpg'), folderOf('/a.jpg'), folderOf('C:\\x\\a.jpg'), folderOf('a.jpg')]).toEqual(['/p/q', '/', 'C:\\x', ''])
    expect([montageNumber('montage_12'), montageNumber('montage_'), montageNumber('holiday')]).toEqual([12, 0, 0])
    expect(isAlreadyExistsError('File already exists: /p/montage_3.jpg')).toBe(true)
    expect(isAlreadyExistsError(new Error('Permission denied'))).toBe(false)
  })
})

describe('opening', () => {
  it('reads positive ids only, the first 100', () => {
    expect(idsFromQuery('3,0,-3,x,7,,2.5,8')).toEqual([3, 7, 8])
    expect(idsFromQuery(Array.from({ length: 150 }, (_, i) => i + 1).join(','))).toHaveLength(100)
    expect(idsFromQuery(undefined)).toEqual([])
  })
  it('asks for each file once and leaves out videos and missing files', async () => {
    const asked: number[] = []
    const files = await loadMontageFiles(idsFromQuery(Array.from({ length: 150 }, (_, i) => i + 1).join(',')), async (id) => {
      asked.push(id)
      if (id === 5) return null
      if (id === 6) throw new Error('gone')
      return { id, file_type: id === 7 ? 2 : 1 }
    })
    expect(asked).toHaveLength(100)
    expect(files.map((f) => f.id)).not.toContain(5)
    expect(files.map((f) => f.id)).not.toContain(6)
    expect(files.map((f) => f.id)).not.toContain(7)
    expect(files).toHaveLength(97)
  })
})
