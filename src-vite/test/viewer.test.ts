import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  MAX_SCALE, MIN_SCALE, centreNorm, clampOffset, clampScale, fitScale, normalRotation, offsetForNorm, substituteMaxScale, wheelPixels, zoomAbout,
} from '../src/viewer/zoom'
import { GESTURE_END_MS, WheelInterpreter, mouseButtonStep, swipeStep } from '../src/viewer/gestures'
import { analyseSharpness, cellIntensity, cellStats, isSharpCell, gridSize, outlineSegments, type Pixels } from '../src/viewer/sharpness'
import { FULL_SIZE_BLOCK_MS, FullSizeRequest, RawChoices, optionsFor, pairFormat, readRawHeaders, renderingOf } from '../src/viewer/rawDisplay'
import { Dropped, ImageLoader, schedulePreload, substitutesFor, type LoaderDeps } from '../src/viewer/imageLoad'
import { adjustmentFilter, afColour, navigatorShown } from '../src/viewer/overlays'
import { viewerKeyAction } from '../src/viewer/viewerKeys'
import { SlideShow, slideShowIntervalMs, slideShowNext } from '../src/viewer/slideShow'

afterEach(() => vi.useRealTimers())

describe('zoom', () => {
  const viewport = { width: 1000, height: 800 }

  it.each([
    // corner of the viewport (from its centre), start transform
    [{ x: -500, y: -400 }, { scale: 0.5, x: 0, y: 0 }],
    [{ x: 500, y: -400 }, { scale: 0.5, x: 30, y: -20 }],
    [{ x: -500, y: 400 }, { scale: 1, x: -100, y: 50 }],
    [{ x: 500, y: 400 }, { scale: 2, x: 0, y: 0 }],
  ])('zooming about %o keeps that image point under the pointer', (point, t) => {
    const imagePoint = (tr: typeof t) => ({ x: (point.x - tr.x) / tr.scale, y: (point.y - tr.y) / tr.scale })
    const before = imagePoint(t)
    for (const next of [t.scale * 2, t.scale / 2, t.scale * 1.2]) {
      const after = imagePoint(zoomAbout(t, next, point))
      expect(after.x).toBeCloseTo(before.x, 9)
      expect(after.y).toBeCloseTo(before.y, 9)
    }
  })

  it.each([
    [0, 1000 / 4000],
    [90, 800 / 4000],
    [270, 800 / 4000],
    [180, 1000 / 4000],
    [-90, 800 / 4000],
    [450, 800 / 4000],
  ])('fit at %i° of a 4000 × 3000 picture', (deg, expected) => {
    expect(fitScale(viewport, { width: 4000, height: 3000 }, deg)).toBeCloseTo(expected, 9)
  })

  it('takes a running rotation modulo 360', () => {
    expect([-90, 450, 360, -270, 720].map(normalRotation)).toEqual([270, 90, 0, 90, 0])
  })

  it('clamps the scale to 0.1 … 10', () => {
    expect(clampScale(0.01)).toBe(MIN_SCALE)
    expect(clampScale(50)).toBe(MAX_SCALE)
    expect(clampScale(3)).toBe(3)
  })

  it('keeps an axis that fits centred and the edges outside the viewport', () => {
    const t = clampOffset({ scale: 0.1, x: 300, y: 300 }, viewport, { width: 4000, height: 3000 }, 0)
    expect(t).toEqual({ scale: 0.1, x: 0, y: 0 })
    const big = clampOffset({ scale: 1, x: 99999, y: -99999 }, viewport, { width: 4000, height: 3000 }, 0)
    expect(big).toEqual({ scale: 1, x: 1500, y: -1100 })
    // Turned a quarter, the sides swap.
    const turned = clampOffset({ scale: 1, x: 99999, y: 99999 }, viewport, { width: 4000, height: 3000 }, 90)
    expect(turned).toEqual({ scale: 1, x: 1000, y: 1600 })
  })

  it('a 512-px thumbnail standing for a 6000-px original stops at its own pixels', () => {
    // Shown at fit (1000 / 6000), it may not grow past what the thumbnail holds.
    const fitted = 1000 / 6000
    expect(substituteMaxScale(fitted, 512, 6000)).toBeCloseTo(fitted, 9)
    expect(substituteMaxScale(0.01, 512, 6000)).toBeCloseTo(512 / 6000, 9)
    // A thumbnail shown at its own size: up to one screen pixel per pixel.
    expect(substituteMaxScale(0.2, 512, 512)).toBe(1)
  })

  it('finds the image point at the centre again after a pan, rotated or not', () => {
    for (const deg of [0, 90, 180, 270]) {
      const image = { width: 4000, height: 3000 }
      const off = offsetForNorm(0.25, 0.8, 0.5, image, deg)
      const n = centreNorm({ scale: 0.5, ...off }, image, deg)
      expect(n.normX).toBeCloseTo(0.25, 9)
      expect(n.normY).toBeCloseTo(0.8, 9)
    }
  })

  it.each([
    [3, 0, 3],
    [3, 1, 120],
    [1, 2, 800],
  ])('a wheel delta of %i in mode %i is %i pixels', (delta, mode, px) => {
    expect(wheelPixels(delta, mode)).toBe(px)
  })
})

describe('wheel and gestures', () => {
  const wheelEvent = (deltaY: number, o: Partial<{ deltaX: number; deltaMode: number; ctrlKey: boolean }> = {}) => ({
    deltaX: 0, deltaY, deltaMode: 0, ctrlKey: false, ...o,
  })

  it.each([
    // mouseWheelMode, event, expected kind
    [0, wheelEvent(100), { kind: 'navigate', step: 1 }],
    [0, wheelEvent(-100), { kind: 'navigate', step: -1 }],
    [0, wheelEvent(100, { ctrlKey: true }), { kind: 'zoom' }],
    [1, wheelEvent(100), { kind: 'zoom' }],
    [1, wheelEvent(-3, { deltaMode: 1 }), { kind: 'zoom' }],
  ])('mouseWheelMode %i: %o', (mode, e, expected) => {
    const w = new WheelInterpreter(() => mode)
    expect(w.handle(e)).toMatchObject(expected)
    w.dispose()
  })

  it('zooms by 1.2 a 100-px step and treats lines and pages as 40 and 800 px', () => {
    const w = new WheelInterpreter(() => 1)
    expect(w.handle(wheelEvent(-100))).toEqual({ kind: 'zoom', factor: 1.2 })
    expect((w.handle(wheelEvent(1, { deltaMode: 1 })) as any).factor).toBeCloseTo(Math.pow(1.2, -0.4), 9)
    expect((w.handle(wheelEvent(1, { deltaMode: 2 })) as any).factor).toBeCloseTo(Math.pow(1.2, -8), 9)
  })

  it.each([
    [49, Math.exp(-49 / 96)],
    [50, Math.pow(1.2, -0.5)],
  ])('Ctrl with a pixel delta of %i zooms by %f (pinch below 50)', (delta, factor) => {
    const w = new WheelInterpreter(() => 0)
    expect((w.handle(wheelEvent(delta, { ctrlKey: true })) as any).factor).toBeCloseTo(factor, 9)
  })

  it('decides a touchpad gesture after 10 px and changes file after 100 px sideways', () => {
    vi.useFakeTimers()
    const w = new WheelInterpreter(() => 1)
    expect(w.handle(wheelEvent(0, { deltaX: 9 }))).toEqual({ kind: 'none' })
    expect(w.handle(wheelEvent(0, { deltaX: 1 }))).toEqual({ kind: 'none' }) // decided: navigate, at 10
    expect(w.handle(wheelEvent(0, { deltaX: 89 }))).toEqual({ kind: 'none' }) // 99
    expect(w.handle(wheelEvent(0, { deltaX: 11 }))).toEqual({ kind: 'navigate', step: 1 })
    // Momentum: decaying deltas do nothing, a push more than 5 above the last one counts again.
    expect(w.handle(wheelEvent(0, { deltaX: 10 }))).toEqual({ kind: 'none' })
    expect(w.handle(wheelEvent(0, { deltaX: 15 }))).toEqual({ kind: 'none' })
    expect(w.handle(wheelEvent(0, { deltaX: 21 }))).toEqual({ kind: 'none' })
    expect(w.handle(wheelEvent(0, { deltaX: 90 }))).toEqual({ kind: 'navigate', step: 1 })
    w.dispose()
  })

  it('ends a touchpad gesture 150 ms after its last event; the touchpad stays recognised', () => {
    vi.useFakeTimers()
    const w = new WheelInterpreter(() => 0)
    w.handle(wheelEvent(0, { deltaX: -5 }))
    w.handle(wheelEvent(0, { deltaX: -6 })) // decided: navigate
    vi.advanceTimersByTime(GESTURE_END_MS - 1)
    expect(w.handle(wheelEvent(0, { deltaX: -100 }))).toEqual({ kind: 'navigate', step: -1 })
    vi.advanceTimersByTime(GESTURE_END_MS)
    // A new gesture, mostly vertical: zoom, although mouseWheelMode 0 would change file.
    expect(w.handle(wheelEvent(8, { deltaX: 1 }))).toEqual({ kind: 'none' })
    expect(w.handle(wheelEvent(8))).toMatchObject({ kind: 'zoom' })
    expect(w.touchpad).toBe(true)
    w.dispose()
  })

  it.each([
    [119, 0, 'none'],
    [120, 0, 'navigate'],
    [-120, 10, 'navigate'],
    [130, 140, 'none'],
  ])('a drag of %i × %i px: %s', (dx, dy, kind) => {
    expect(swipeStep(dx, dy).kind).toBe(kind)
  })

  it('a rightward swipe goes back, a leftward one on; buttons 4 and 5 likewise', () => {
    expect(swipeStep(200, 0)).toEqual({ kind: 'navigate', step: -1 })
    expect(swipeStep(-200, 0)).toEqual({ kind: 'navigate', step: 1 })
    expect(mouseButtonStep(3)).toEqual({ kind: 'navigate', step: -1 })
    expect(mouseButtonStep(4)).toEqual({ kind: 'navigate', step: 1 })
    expect(mouseButtonStep(1).kind).toBe('none')
  })
})

describe('sharpness grid', () => {
  function image(w: number, h: number, px: (x: number, y: number) => [number, number, number, number]): Pixels {
    const data = new Uint8ClampedArray(w * h * 4)
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set(px(x, y), (y * w + x) * 4)
    return { width: w, height: h, data }
  }
  const checker = (x: number, y: number): [number, number, number, number] => (((x >> 1) + (y >> 1)) % 2 ? [255, 255, 255, 255] : [0, 0, 0, 255])

  it.each([
    // sum / count = mean, strong pixels, expected sharp
    [63 * 100, 100, 100, false],
    [64 * 100, 100, 3, true],
    [64 * 1000, 1000, 29, false],
    [64 * 1000, 1000, 30, true],
  ])('energy %i over %i pixels with %i strong: sharp %s', (sum, count, strong, sharp) => {
    expect(isSharpCell({ sum, count, strong })).toBe(sharp)
  })

  it('weighs a sharp cell by its mean and by the largest one', () => {
    const m = 164
    expect(cellIntensity({ sum: m, count: 1, strong: 1 }, m)).toBeCloseTo((100 / 264) * 1, 9)
    expect(cellIntensity({ sum: m, count: 1, strong: 1 }, 2 * m)).toBeCloseTo((100 / 264) * 0.875, 9)
    expect(cellIntensity({ sum: 0, count: 0, strong: 0 }, m)).toBe(0)
  })

  it('cuts 512 × 128 into 16 × 4 cells', () => {
    expect(gridSize(512, 128)).toEqual({ cols: 16, rows: 4 })
    expect(gridSize(100, 1)).toEqual({ cols: 16, rows: 1 })
  })

  it('finds the checkered half sharp and the flat half not', () => {
    const map = analyseSharpness(image(512, 128, (x, y) => (x < 256 ? checker(x, y) : [128, 128, 128, 255])))
    const sharpCols = new Set<number>()
    map.sharp.forEach((v, i) => v && sharpCols.add(i % map.cols))
    expect([...sharpCols].every((c) => c < 8)).toBe(true)
    expect(sharpCols.size).toBeGreaterThanOrEqual(7)
  })

  it('ignores transparent pixels and the two-pixel border', () => {
    // A checkerboard that is transparent everywhere: nothing counts.
    const clear = analyseSharpness(image(64, 64, (x, y) => [...checker(x, y).slice(0, 3), 0] as [number, number, number, number]))
    expect(clear.sharp.every((v) => !v)).toBe(true)
    // Only pixels two or more from the border are measured; a half-transparent one is not either.
    const counted = cellStats(image(64, 64, (x, y) => (x === 10 && y === 10 ? [0, 0, 0, 254] : [0, 0, 0, 255])))
    expect(counted.cells.reduce((n, c) => n + c.count, 0)).toBe(60 * 60 - 1)
  })

  it('draws an edge two sharp cells share once, with the stronger opacity', () => {
    const segs = outlineSegments({ cols: 2, rows: 1, sharp: [true, true], intensity: [0.5, 0.8] })
    expect(segs).toHaveLength(7)
    const shared = segs.filter((s) => s.x1 === 1 && s.x2 === 1)
    expect(shared).toHaveLength(1)
    expect(shared[0].opacity).toBeCloseTo(0.8 * 0.85, 9)
  })
})

describe('RAW display', () => {
  const headers = (h: Record<string, string>) => ({ get: (k: string) => h[k] ?? null })

  it('an answer without an embedded preview disables embedded and shows the rendering', () => {
    const c = new RawChoices(false)
    const shown = c.learn('embedded', readRawHeaders(headers({ 'X-Raw-Source': 'rendered', 'X-Raw-Embedded-Unavailable': 'true' })))
    expect(shown).toBe('rendered')
    expect(c.available('embedded')).toBe(false)
    // The cycle skips it (and the pair, without one).
    expect(c.next('brightened')).toBe('rendered')
    expect(c.next('rendered')).toBe('brightened')
  })

  it('cycles through every rendering the file gives', () => {
    const c = new RawChoices(true)
    expect(['embedded', 'rendered', 'brightened', 'pair'].map((r) => c.next(r as any))).toEqual(['rendered', 'brightened', 'pair', 'embedded'])
  })

  it('turns renderings into display options and back', () => {
    for (const r of ['embedded', 'rendered', 'brightened', 'pair'] as const) expect(renderingOf(optionsFor(r))).toBe(r)
    expect(pairFormat('/a/b.HIF')).toBe('HEIC')
    expect(pairFormat('/a/b.jpg')).toBe('JPEG')
  })

  it('asks the full size once, 150 ms after the zoom settles', async () => {
    vi.useFakeTimers()
    const fetch = vi.fn(async () => 'rendered')
    const r = new FullSizeRequest({ fetch, failed: () => undefined })
    r.changed(true)
    vi.advanceTimersByTime(100)
    r.changed(true)
    vi.advanceTimersByTime(149)
    expect(fetch).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(fetch).toHaveBeenCalledTimes(1)
    r.changed(true)
    await vi.advanceTimersByTimeAsync(500)
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('an embedded answer or a failure blocks further attempts for 5 s', async () => {
    vi.useFakeTimers()
    let now = 0
    const answers: (string | Error)[] = ['embedded', new Error('no'), 'rendered']
    const fetch = vi.fn(async () => {
      const a = answers.shift()!
      if (a instanceof Error) throw a
      return a
    })
    const failed = vi.fn()
    const r = new FullSizeRequest({ fetch, failed, now: () => now })
    r.changed(true)
    await vi.advanceTimersByTimeAsync(150)
    expect(fetch).toHaveBeenCalledTimes(1)
    now += FULL_SIZE_BLOCK_MS - 1
    r.changed(true)
    await vi.advanceTimersByTimeAsync(150)
    expect(fetch).toHaveBeenCalledTimes(1)
    now += 1
    r.changed(true)
    await vi.advanceTimersByTimeAsync(150)
    expect(fetch).toHaveBeenCalledTimes(2)
    expect(failed).toHaveBeenCalledTimes(1)
    now += FULL_SIZE_BLOCK_MS
    r.changed(true)
    await vi.advanceTimersByTimeAsync(150)
    expect(fetch).toHaveBeenCalledTimes(3)
  })
})

describe('image loading', () => {
  function deps() {
    const revoked: string[] = []
    let n = 0
    const gates: (() => void)[] = []
    const d: LoaderDeps = {
      fetch: async () => ({
        ok: true, status: 200, blob: async () => new Blob(['x']),
        headers: { get: (k: string) => (k === 'X-Raw-Source' ? 'embedded' : null) },
      }),
      createObjectURL: () => `blob:${++n}`,
      revokeObjectURL: (u) => revoked.push(u),
      decode: (url) => new Promise((resolve) => gates.push(() => resolve({ width: 10, height: 10, holder: url }))),
    }
    return { d, revoked, gates }
  }

  it('drops an older generation’s answer and frees its object URL', async () => {
    const { d, revoked, gates } = deps()
    const l = new ImageLoader(d)
    const g1 = l.begin()
    const first = l.load(g1, 'a', { url: 'preview://a', viaFetch: true })
    await vi.waitFor(() => expect(gates).toHaveLength(1))
    const g2 = l.begin()
    const second = l.load(g2, 'b', { url: 'preview://b', viaFetch: true })
    await vi.waitFor(() => expect(gates).toHaveLength(2))
    gates[0]()
    await expect(first).rejects.toBeInstanceOf(Dropped)
    expect(revoked).toEqual(['blob:1'])
    gates[1]()
    expect((await second).raw?.source).toBe('embedded')
    expect(l.cached('a')).toBeUndefined()
  })

  it('keeps only the current and the next picture', async () => {
    const { d, revoked, gates } = deps()
    d.decode = async () => ({ width: 1, height: 1 })
    void gates
    const l = new ImageLoader(d)
    for (const k of ['a', 'b', 'c']) await l.load(l.begin(), k, { url: k, viaFetch: true })
    l.prune(['c', 'd'])
    expect(l.size).toBe(1)
    expect(revoked).toEqual(['blob:1', 'blob:2'])
  })

  it('a load of the picture being decoded ahead waits for that decode instead of starting another', async () => {
    const { d, gates } = deps()
    const decode = vi.spyOn(d, 'decode')
    const l = new ImageLoader(d)
    l.begin()
    const ahead = l.preload('next', { url: 'media://next.jpg', viaFetch: false }, () => false)
    await vi.waitFor(() => expect(gates).toHaveLength(1))
    // The user reaches that file: a new generation whose load takes the decode over.
    const shown = l.load(l.begin(), 'next', { url: 'media://next.jpg', viaFetch: false })
    await Promise.resolve()
    expect(decode).toHaveBeenCalledTimes(1)
    gates[0]()
    await ahead
    expect((await shown).url).toBe('media://next.jpg')
    expect(l.cached('next')).toBeDefined()
  })

  it('falls back from the cached picture to the cached preview to the thumbnail', () => {
    const s = substitutesFor({ cachedPreviewUrl: 'preview://localhost/l/1?v=2', thumbnailUrl: 'thumb://localhost/l/1' })
    expect(s.map((x) => x.url)).toEqual(['preview://localhost/l/1?v=2&cachedOnly=true', 'thumb://localhost/l/1'])
  })

  it('preloads in idle time, or after 300 ms where there is none', () => {
    vi.useFakeTimers()
    const work = vi.fn()
    schedulePreload(work, {})
    vi.advanceTimersByTime(449)
    expect(work).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(work).toHaveBeenCalledTimes(1)
    const idle = vi.fn()
    const cancel = schedulePreload(work, { requestIdleCallback: (cb) => (idle(cb), 1), cancelIdleCallback: () => undefined })
    vi.advanceTimersByTime(150)
    expect(idle).toHaveBeenCalledTimes(1)
    cancel()
  })
})

describe('viewer overlays and keys', () => {
  it('colours AF areas by focus', () => {
    expect([true, false, null].map((focused) => afColour({ x: 0, y: 0, width: 1, height: 1, focused }))).toEqual(['#22c55e', '#ef4444', '#94a3b8'])
  })

  it('draws quick adjustments as filters', () => {
    expect(adjustmentFilter({ brightness: 10, contrast: -5, saturation: 120, hue: 30, blur: 2, filter: 'sepia' })).toBe(
      'brightness(110%) contrast(95%) saturate(120%) hue-rotate(30deg) blur(2px) sepia(100%)',
    )
    expect(adjustmentFilter({ brightness: 0, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: null })).toBe('')
  })

  it.each([
    [0, true, true, false, true],
    [0, false, true, false, false],
    [0, true, false, true, true],
    [1, false, false, false, true],
    [2, true, true, true, false],
  ])('navigator mode %i, pannable %s, recent %s, hovered %s: %s', (mode, pannable, recentlyChanged, hovered, shown) => {
    expect(navigatorShown({ mode, pannable, recentlyChanged, hovered, suppressed: false })).toBe(shown)
  })

  it.each([
    [{ key: '=' }, 'zoomIn'],
    [{ key: '-' }, 'zoomOut'],
    [{ key: 'z', code: 'KeyZ' }, 'zoomFit'],
    [{ key: 'r', code: 'KeyR', altKey: true }, 'cycleRawPreview'],
    [{ key: 'r', code: 'KeyR', altKey: true, repeat: true }, null],
    [{ key: 'F11' }, 'toggleFullscreen'],
    [{ key: 'B', code: 'KeyB', shiftKey: true }, 'cycleBackground'],
    [{ key: 'x', code: 'KeyX' }, null],
    // The digits are the rating keys; the background actions bring no key of their own.
    [{ key: '1', code: 'Digit1' }, null],
  ])('key %o in the viewer: %s', (e, action) => {
    expect(viewerKeyAction({ key: '', code: '', altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...e } as any, 'linux')).toBe(action)
  })
})

describe('slide show', () => {
  afterEach(() => vi.useRealTimers())
  /** A list of files by kind ('i' still, 'v' video) shown from index `at`. */
  function show(kinds: string, at = 0, interval = 1) {
    vi.useFakeTimers()
    const state = { index: at, kinds, ended: 0 }
    const seen: number[] = []
    const s = new SlideShow({
      index: () => state.index,
      count: () => state.kinds.length,
      showsVideo: () => state.kinds[state.index] === 'v',
      go: (i) => {
        state.index = i
        seen.push(i)
        s.shown()
      },
      ended: () => state.ended++,
    }, slideShowIntervalMs(interval))
    return { s, state, seen }
  }

  it.each([
    [0, 1000], [1, 3000], [2, 5000], [3, 10000], [4, 15000], [5, 30000], [6, 3000], [-1, 3000], [null, 3000],
  ])('interval index %s waits %i ms', (i, ms) => expect(slideShowIntervalMs(i as number | null)).toBe(ms))

  it.each([[0, 3, 1], [2, 3, 0], [0, 1, 0], [0, 0, -1]])('from %i of %i the show goes to %i', (i, n, to) => expect(slideShowNext(i, n)).toBe(to))

  it('moves on after each interval and wraps to the first file after the last', () => {
    const { s, seen } = show('iii', 1, 1)
    s.start()
    vi.advanceTimersByTime(2999)
    expect(seen).toEqual([])
    vi.advanceTimersByTime(1)
    expect(seen).toEqual([2])
    vi.advanceTimersByTime(3000)
    expect(seen).toEqual([2, 0])
    s.stop()
    vi.advanceTimersByTime(30000)
    expect(seen).toEqual([2, 0])
  })

  it('a video holds the show until its player says it ended', () => {
    const { s, seen } = show('iv', 0, 0)
    s.start()
    vi.advanceTimersByTime(1000)
    expect(seen).toEqual([1])
    vi.advanceTimersByTime(60000)
    expect(seen).toEqual([1])
    s.videoEnded()
    expect(seen).toEqual([1, 0])
    vi.advanceTimersByTime(1000)
    expect(seen).toEqual([1, 0, 1])
  })

  it('a new interval starts the wait again; a list that empties ends the show', () => {
    const { s, state, seen } = show('iii', 0, 5)
    s.start()
    vi.advanceTimersByTime(4000)
    s.setInterval(slideShowIntervalMs(0))
    vi.advanceTimersByTime(999)
    expect(seen).toEqual([])
    vi.advanceTimersByTime(1)
    expect(seen).toEqual([1])
    state.kinds = ''
    state.index = -1
    s.shown()
    expect(s.running).toBe(false)
    expect(state.ended).toBe(1)
  })

  it('does not start on an empty list, and a player ending outside a show moves nothing', () => {
    const { s, state, seen } = show('', -1)
    s.start()
    expect(s.running).toBe(false)
    state.kinds = 'ii'
    state.index = 0
    s.videoEnded()
    expect(seen).toEqual([])
  })
})
