// The editor's pure parts: the crop box against the turned picture, the record sent to the back
// end, the presets and the name of a picture saved as a new file.
import { describe, expect, it, vi } from 'vitest'
import {
  CROP_SHAPES, MIN_CROP_SIDE, boundingBox, cornerMargin, fits, largestInscribed, moveCrop, resizeCrop, shapeRatio, straightenedCrop,
  type Handle, type Rect,
} from '../src/editor/cropMath'
import { editParams, flipped, resizeByPercent, resizeByWidth, type EditState } from '../src/editor/params'
import { FIXED_PRESETS, NEUTRAL, presetOf, steppedPreset } from '../src/editor/presets'
import { numberedPath, saveAsNew } from '../src/editor/naming'
import { angleAt, cssFilter, cssTransform } from '../src/editor/transform'

/** The best box of a ratio by brute force: widths in small steps, the largest that fits centred. */
function bruteForceWidth(w: number, h: number, angle: number, ratio: number): number {
  const b = boundingBox(w, h, angle)
  let lo = 0
  let hi = Math.max(w, h) * 2
  for (let i = 0; i < 60; i++) {
    const mid = (lo + hi) / 2
    const r = { left: (b.width - mid) / 2, top: (b.height - mid / ratio) / 2, width: mid, height: mid / ratio }
    if (fits(r, w, h, angle, 0)) lo = mid
    else hi = mid
  }
  return lo
}

describe('crop box', () => {
  it('straightening 4000 × 3000 by 10° with the free shape stays inside with 2 px to spare', () => {
    const r = straightenedCrop(4000, 3000, 10, null)
    expect(cornerMargin(r, 4000, 3000, 10)).toBeGreaterThan(0)
    const best = largestInscribed(4000, 3000, 10, null)
    expect(r.width).toBeLessThanOrEqual(best.width - 2 + 1e-9)
    expect(r.height).toBeLessThanOrEqual(best.height - 2 + 1e-9)
    // Centred in the turned picture's bounding box, and a box of real size.
    const b = boundingBox(4000, 3000, 10)
    expect(r.left + r.width / 2).toBeCloseTo(b.width / 2, 6)
    expect(r.top + r.height / 2).toBeCloseTo(b.height / 2, 6)
    expect(r.width * r.height).toBeGreaterThan(0.6 * 4000 * 3000)
  })

  it('every ratio at -45, -10, 0, 10 and 45°: the closed form matches a brute-force search and fits', () => {
    for (let shape = 1; shape < CROP_SHAPES.length; shape++)
      for (const portrait of [false, true])
        for (const angle of [-45, -10, 0, 10, 45]) {
          const ratio = shapeRatio(shape, portrait)!
          const size = largestInscribed(4000, 3000, angle, ratio)
          expect(Math.abs(size.width - bruteForceWidth(4000, 3000, angle, ratio)), `${shape} ${portrait} ${angle}`).toBeLessThan(0.5)
          expect(size.width / size.height).toBeCloseTo(ratio, 9)
          const r = straightenedCrop(4000, 3000, angle, ratio)
          expect(fits(r, 4000, 3000, angle), `${shape} ${portrait} ${angle}`).toBe(true)
        }
  })

  it('at angle 0 the whole picture, or the largest centred box of the ratio', () => {
    expect(straightenedCrop(4000, 3000, 0, null)).toEqual({ left: 0, top: 0, width: 4000, height: 3000 })
    expect(straightenedCrop(4000, 3000, 0, 1)).toEqual({ left: 500, top: 0, width: 3000, height: 3000 })
    expect(straightenedCrop(4000, 3000, 0, 16 / 9)).toEqual({ left: 0, top: (3000 - 2250) / 2, width: 4000, height: 2250 })
  })

  it('dragging a handle with a ratio keeps it and stays inside, however far the drag goes', () => {
    const handles: Handle[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']
    for (const angle of [0, 10, -30])
      for (const handle of handles)
        for (const [dx, dy] of [[5000, 4000], [-5000, -4000], [300, -200], [-120, 90]]) {
          const start = straightenedCrop(4000, 3000, angle, 4 / 3)
          const shrunk = { ...start, width: start.width / 2, height: start.height / 2, left: start.left + start.width / 4, top: start.top + start.height / 4 }
          const r = resizeCrop(shrunk, handle, dx, dy, 4000, 3000, angle, 4 / 3)
          expect(r.width / r.height, `${angle} ${handle} ${dx}`).toBeCloseTo(4 / 3, 6)
          expect(fits(r, 4000, 3000, angle), `${angle} ${handle} ${dx}`).toBe(true)
          expect(Math.min(r.width, r.height)).toBeGreaterThanOrEqual(MIN_CROP_SIDE - 1e-6)
        }
  })

  it('a drag that would shrink a side below 10 px stops at 10', () => {
    const start: Rect = { left: 100, top: 100, width: 200, height: 150 }
    const free = resizeCrop(start, 'e', -1000, 0, 4000, 3000, 0, null)
    expect(free.width).toBeCloseTo(MIN_CROP_SIDE, 6)
    expect(free.height).toBe(150)
    const corner = resizeCrop(start, 'nw', 500, 500, 4000, 3000, 0, null)
    expect(Math.min(corner.width, corner.height)).toBeCloseTo(MIN_CROP_SIDE, 6)
    expect(corner.left + corner.width).toBe(300)
    const kept = resizeCrop(start, 'se', -400, -300, 4000, 3000, 0, 4 / 3)
    expect(kept.height).toBeCloseTo(MIN_CROP_SIDE, 6)
    expect(kept.width / kept.height).toBeCloseTo(4 / 3, 6)
  })

  it('moving keeps the box on the turned picture', () => {
    const r = straightenedCrop(4000, 3000, 10, 1)
    const small = { ...r, width: 500, height: 500 }
    for (const [dx, dy] of [[1e5, 0], [-1e5, 0], [0, 1e5], [1e5, -1e5]]) {
      const m = moveCrop(small, dx, dy, 4000, 3000, 10)
      expect(fits(m, 4000, 3000, 10)).toBe(true)
      expect(m.width).toBe(500)
    }
    expect(moveCrop(small, 3, 4, 4000, 3000, 10).left).toBeCloseTo(small.left + 3, 9)
  })
})

function state(over: Partial<EditState> = {}): EditState {
  return {
    sourceFilePath: '/p/IMG_1.jpg', destFilePath: '/p/IMG_1_1.jpg', outputFormat: 'jpg', qualityIndex: 0, orientation: undefined,
    rotation: 0, cropAngle: 0, crop: null, resize: null, flipHorizontal: false, flipVertical: false, adjustments: { ...NEUTRAL }, ...over,
  }
}

describe('the edit record', () => {
  const size = { width: 4000, height: 3000 }
  it('neutral values go as null, saturation as a fraction, quality by its index', () => {
    const p = editParams(state(), size)
    expect([p.brightness, p.contrast, p.saturation, p.blur, p.hue_rotate, p.filter]).toEqual([null, null, null, null, null, null])
    expect(p.orientation).toBe(1)
    expect(p.crop).toEqual({ x: 0, y: 0, width: 0, height: 0 })
    expect(p.resize).toEqual({ width: null, height: null })
    const q = editParams(state({ adjustments: { ...NEUTRAL, saturation: 150, brightness: 20, filter: 'sepia' }, orientation: 6 }), size)
    expect([q.saturation, q.brightness, q.filter, q.orientation]).toEqual([1.5, 20, 'sepia', 6])
    expect([0, 1, 2, 7].map((i) => editParams(state({ qualityIndex: i }), size).quality)).toEqual([90, 80, 60, 80])
  })
  it('resize only when the size differs; rotation 0 … 359', () => {
    expect(editParams(state({ resize: { ...size } }), size).resize).toEqual({ width: null, height: null })
    expect(editParams(state({ resize: { width: 2000, height: 1500 } }), size).resize).toEqual({ width: 2000, height: 1500 })
    expect(editParams(state({ rotation: -90 }), size).rotate).toBe(270)
    expect(editParams(state({ rotation: 450 }), size).rotate).toBe(90)
  })
  it('a screen flip at 90° and 270° is the stored vertical one', () => {
    const none = { flipHorizontal: false, flipVertical: false }
    expect(flipped(none, 'horizontal', 0)).toEqual({ flipHorizontal: true, flipVertical: false })
    expect(flipped(none, 'horizontal', 90)).toEqual({ flipHorizontal: false, flipVertical: true })
    expect(flipped(none, 'vertical', 270)).toEqual({ flipHorizontal: true, flipVertical: false })
    expect(flipped(none, 'vertical', 180)).toEqual({ flipHorizontal: false, flipVertical: true })
    expect(editParams(state({ rotation: 90, ...flipped(none, 'horizontal', 90) }), size).flipVertical).toBe(true)
  })
  it('resizing keeps the aspect and the limits', () => {
    const base = { width: 4000, height: 3000 }
    expect(resizeByWidth(2000, base, true, { width: 4000, height: 3000, percent: 100 })).toEqual({ width: 2000, height: 1500, percent: 50 })
    expect(resizeByWidth(9000, base, true, { width: 4000, height: 3000, percent: 100 })).toEqual({ width: 4000, height: 3000, percent: 100 })
    expect(resizeByWidth(1333, base, false, { width: 4000, height: 3000, percent: 100 })).toEqual({ width: 1333, height: 3000, percent: 33.3 })
    expect(resizeByWidth(1, base, true, { width: 4000, height: 3000, percent: 100 }).height).toBe(1)
    expect(resizeByPercent(0, base)).toEqual({ width: 40, height: 30, percent: 1 })
  })
})

describe('presets', () => {
  const auto = { brightness: 8, contrast: 12, saturation: 105, hue: 0, blur: 0, filter: '' as const }
  it('values show as Auto, a fixed preset, or Custom', () => {
    expect(presetOf({ ...auto }, auto)).toBe('auto')
    expect(presetOf({ ...FIXED_PRESETS.vivid! }, auto)).toBe('vivid')
    expect(presetOf({ ...NEUTRAL }, auto)).toBe('natural')
    expect(presetOf({ ...FIXED_PRESETS.vivid!, contrast: 11 }, auto)).toBe('custom')
    // Auto equal to the neutral values shows as Auto, before Original.
    expect(presetOf({ ...NEUTRAL }, { ...NEUTRAL })).toBe('auto')
  })
  it('Left and Right stop at the ends', () => {
    expect(steppedPreset('auto', -1)).toBe('auto')
    expect(steppedPreset('auto', 1)).toBe('natural')
    expect(steppedPreset('custom', 1)).toBe('custom')
  })
})

describe('saving as a new file', () => {
  it('takes the first free number', async () => {
    const present = new Set(['/p/IMG_1_1.jpg'])
    const save = vi.fn(async () => true)
    expect(await saveAsNew('/p/IMG_1.jpg', 'jpg', { exists: async (p) => present.has(p), save })).toBe('/p/IMG_1_2.jpg')
    expect(save).toHaveBeenCalledTimes(1)
  })
  it('a failing check skips that name', async () => {
    const save = vi.fn(async () => true)
    const exists = async (p: string) => (p.endsWith('_1.png') ? Promise.reject(new Error('io')) : false)
    expect(await saveAsNew('/p/IMG_1.jpg', 'png', { exists, save })).toBe('/p/IMG_1_2.png')
  })
  it('a refused save whose name is now taken moves on; any other refusal stops', async () => {
    const present = new Set<string>()
    const calls: string[] = []
    const save = async (p: string) => {
      calls.push(p)
      if (p.endsWith('_1.jpg')) {
        present.add(p)
        return false
      }
      return true
    }
    expect(await saveAsNew('/p/IMG_1.jpg', 'jpg', { exists: async (p) => present.has(p), save })).toBe('/p/IMG_1_2.jpg')
    expect(calls).toEqual(['/p/IMG_1_1.jpg', '/p/IMG_1_2.jpg'])
    const failing = vi.fn(async () => false)
    expect(await saveAsNew('/p/IMG_1.jpg', 'jpg', { exists: async () => false, save: failing })).toBeNull()
    expect(failing).toHaveBeenCalledTimes(1)
    expect(await saveAsNew('/p/a.jpg', 'jpg', { exists: async () => true, save: failing })).toBeNull()
  })
  it('names the file beside its source', () => {
    expect(numberedPath('/p/x.y/IMG.JPEG', 3, 'webp')).toBe('/p/x.y/IMG_3.webp')
    expect(numberedPath('C:\\p\\IMG.jpg', 1, 'jpg')).toBe('C:\\p\\IMG_1.jpg')
  })
})

describe('preview', () => {
  it('the filter chain in order, and the transform', () => {
    expect(cssFilter({ ...NEUTRAL })).toBe('')
    expect(cssFilter({ brightness: 20, contrast: -10, saturation: 150, hue: 30, blur: 2, filter: 'grayscale' }))
      .toBe('brightness(120%) contrast(90%) blur(2px) hue-rotate(30deg) saturate(150%) grayscale(100%)')
    expect(cssTransform({ x: 1, y: 2, rotation: 95, flipHorizontal: true, flipVertical: false, scale: 0.5 })).toBe('translate(1px, 2px) rotate(95deg) scale(-0.5, 0.5)')
  })
  it('the angle slider snaps to whole degrees and to 0 within 1', () => {
    expect([0, 0.5, 0.505, 0.52, 1, 0.75].map(angleAt)).toEqual([-45, 0, 0, 2, 45, 23])
  })
})

describe('the main window after an editor save', async () => {
  const { setBridge } = await import('../src/host')
  const { createMockHost } = await import('./mock-host')
  const { createEditorSaves } = await import('../src/content/editorSaves')

  function setup(listed: Record<string, unknown> | null, collectionId: number | null = null) {
    const mock = createMockHost()
    setBridge(mock.bridge)
    mock.on('add_file_to_db', { id: 99, name: 'IMG_1_1.jpg', file_path: '/p/IMG_1_1.jpg', folder_id: 4 })
    mock.on('add_files_to_collection', { added: 1, skipped: 0 })
    mock.on('update_file_info', { id: 7, name: 'IMG_1.jpg', file_path: '/p/IMG_1.jpg', width: 300, height: 200 })
    mock.on('get_file_thumb', null)
    mock.on('set_file_rotate', 1)
    const toasts: string[] = []
    const focused: number[][] = []
    const replaced: Record<string, unknown>[] = []
    const saves = createEditorSaves({
      shownCollectionId: () => collectionId, shownTagId: () => null,
      listed: () => listed as never, replaceRecord: (f) => replaced.push(f), reloadFocusing: (ids) => void focused.push(ids),
      bumpVersion: () => undefined, thumbnailSize: () => 256, rawDisplayOptions: () => ({}), toast: (m) => toasts.push(m), t: (k) => k,
    })
    return { mock, saves, toasts, focused, replaced }
  }

  it('a new file joins its source folder and the shown collection, and is focused', async () => {
    const s = setup({ id: 7, folder_id: 4, file_type: 1, name: 'IMG_1.jpg' }, 12)
    await s.saves.open({ id: 7, folder_id: 4, file_type: 1, name: 'IMG_1.jpg' }, true)
    await s.saves.onMessage({ type: 'success', sourceFileId: 7, saveAsNew: true, filePath: '/p/IMG_1_1.jpg' })
    expect(s.mock.callsOf('add_file_to_db')).toEqual([{ folderId: 4, filePath: '/p/IMG_1_1.jpg' }])
    expect(s.mock.callsOf('add_files_to_collection')).toEqual([{ collectionId: 12, fileIds: [99] }])
    expect(s.focused).toEqual([[99]])
    expect(s.toasts).toEqual(['tooltip.save_image.save_as_success'])
    expect(s.mock.callsOf('plugin:window|destroy')).toEqual([{ label: 'imageeditor' }])
  })

  it('an overwrite spends a pending turn, refreshes the record and regenerates the thumbnail', async () => {
    const source = { id: 7, folder_id: 4, file_type: 1, name: 'IMG_1.jpg', rotate: 90 }
    const s = setup(source)
    await s.saves.onMessage({ type: 'success', sourceFileId: 7, saveAsNew: false, filePath: '/p/IMG_1.jpg' })
    expect(s.mock.callsOf('set_file_rotate')).toEqual([{ fileId: 7, rotate: 0 }])
    expect(s.mock.callsOf('update_file_info')).toEqual([{ fileId: 7, filePath: '/p/IMG_1.jpg' }])
    expect(s.mock.callsOf('get_file_thumb')[0]).toMatchObject({ fileId: 7, forceRegenerate: true })
    expect(s.replaced[0]).toMatchObject({ id: 7, width: 300, rotate: 0 })
    expect(s.toasts).toEqual(['tooltip.save_image.success'])
  })

  it('a failure says so and adds nothing; layered documents do not open', async () => {
    const s = setup(null)
    await s.saves.onMessage({ type: 'failed', sourceFileId: 7, saveAsNew: true, filePath: '' })
    expect(s.toasts).toEqual(['tooltip.save_image.failed'])
    expect(s.mock.callsOf('add_file_to_db')).toEqual([])
    expect(await s.saves.open({ id: 3, file_type: 1, name: 'poster.psd' }, true)).toBe(false)
    expect(s.mock.callsOf('plugin:webview|create_webview_window')).toEqual([])
  })
})
