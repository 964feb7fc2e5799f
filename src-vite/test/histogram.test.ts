import { describe, expect, it } from 'vitest'
import {
  ALL_CHANNELS, CURVE_HEIGHT, SEPIA, adjustPixels, countPixels, curvePath, drawPlan, normalize, normalizeChannels, smooth,
  stepTowards, toggleChannel,
} from '../src/histogram/histogram'
import { autoFromStats, autoPresetValues, NEUTRAL_AUTO } from '../src/histogram/autoPreset'

const image = (n: number, rgba: [number, number, number, number]) => {
  const d = new Uint8ClampedArray(n * 4)
  for (let i = 0; i < n; i++) d.set(rgba, i * 4)
  return d
}

describe('histogram counts', () => {
  it('a uniform grey image fills one bin of every channel', () => {
    const c = countPixels(image(100, [128, 128, 128, 255]))
    for (const ch of [c.luma, c.red, c.green, c.blue]) {
      expect(ch[128]).toBe(100)
      expect([...ch].filter((v) => v > 0)).toHaveLength(1)
    }
    expect(normalize(c.luma)[128]).toBe(CURVE_HEIGHT)
    expect([...normalize(new Float64Array(256))].every((v) => v === 0)).toBe(true)
  })

  it('weights pixels by alpha and leaves transparent ones out', () => {
    const d = new Uint8ClampedArray([10, 10, 10, 0, 200, 0, 0, 51, 200, 0, 0, 255])
    const c = countPixels(d)
    expect(c.red[10]).toBe(0)
    expect(c.red[200]).toBeCloseTo(1.2)
    expect(c.luma.reduce((a, b) => a + b, 0)).toBeCloseTo(1.2)
  })

  it.each([
    ['sepia', [100, 50, 20], SEPIA.slice(0, 3).reduce((s, m, i) => s + m * [100, 50, 20][i], 0)],
    ['invert', [100, 50, 20], 155],
    ['grayscale', [100, 50, 20], 0.2126 * 100 + 0.7152 * 50 + 0.0722 * 20],
  ])('the %s filter on a known pixel', (filter, px, red) => {
    const d = new Uint8ClampedArray([...px, 255])
    adjustPixels(d, 1, 1, { filter: filter as string })
    expect(d[0]).toBe(Math.round(red as number))
  })

  it('brightness and contrast clamp at every step', () => {
    const d = new Uint8ClampedArray([250, 128, 10, 255])
    adjustPixels(d, 1, 1, { brightness: 50, contrast: 100 })
    expect([...d.slice(0, 3)]).toEqual([255, 255, 0])
  })

  it('channel choice: red alone stays on when clicked, 16 and out-of-range mean all', () => {
    expect(toggleChannel(2, 2)).toBe(2)
    expect(toggleChannel(15, 2)).toBe(13)
    expect(toggleChannel(2, 4)).toBe(6)
    for (const v of [16, -1, 1.5, 'x', null]) expect(normalizeChannels(v)).toBe(ALL_CHANNELS)
    expect(normalizeChannels(0)).toBe(0)
  })

  it('eases towards its target, snapping when close, and smooths without losing height at the ends', () => {
    const shown = new Float64Array(256)
    const target = new Float64Array(256).fill(10)
    expect(stepTowards(shown, target)).toBe(true)
    expect(shown[0]).toBeCloseTo(3)
    for (let i = 0; i < 20; i++) stepTowards(shown, target)
    expect(shown[0]).toBe(10)
    expect(stepTowards(shown, target)).toBe(false)
    expect(smooth(target)[0]).toBeCloseTo(10)
    expect(curvePath(target)).toMatch(/^M0,64 .* L256,64 Z$/)
  })

  it('draws the crop of a rotated image onto the canvas', () => {
    // 200 × 100 turned by 90: the rotated image is 100 × 200; a source pixel (x, y) lands at (100 − y, x).
    const p = drawPlan(200, 100, { rotate: 90 }, 100)
    const [a, b, c, d, e, f] = p.transform
    const at = (x: number, y: number) => [a * x + c * y + e, b * x + d * y + f]
    expect(at(0, 0)).toEqual([100, 0])
    expect(at(200, 100)).toEqual([0, 100 * (100 / 200) * 2])
  })
})

describe('the Auto preset', () => {
  it('grey 128: flat and mid, so contrast +28, brightness 0, saturation 100', () =>
    expect(autoPresetValues(image(64, [128, 128, 128, 255]))).toEqual({ ...NEUTRAL_AUTO, contrast: 28 }))

  it('a dark image (mean 60, p1 10, p99 180) is lifted by the clamped +22', () =>
    expect(autoFromStats({ weight: 1, mean: 60, saturation: 0, p1: 10, p99: 180 })).toMatchObject({ brightness: 22, contrast: 0 }))

  it('no opaque pixel gives the neutral values', () => expect(autoPresetValues(image(16, [200, 10, 10, 0]))).toEqual(NEUTRAL_AUTO))

  it.each([[0.1, 110], [0.2, 105], [0.7, 96], [0.3, 100]])('mean saturation %f gives saturation %i', (s, out) =>
    expect(autoFromStats({ weight: 1, mean: 128, saturation: s, p1: 0, p99: 255 }).saturation).toBe(out))
})
