// The editor's "Auto" preset from the image's tones: a dark image is lifted, a bright one held,
// a flat one given contrast, a dull one some saturation. Counted on a 256 × 256 copy, alpha-weighted.
import { BINS, luma } from './histogram'
import type { Adjustments } from '../stores/ui'

export const AUTO_CANVAS = 256

/** The editor's adjustments the preset sets (every one of them but the size). */
export type AutoValues = Omit<Adjustments, 'filePath' | 'resize'>

export const NEUTRAL_AUTO: AutoValues = { brightness: 0, contrast: 0, saturation: 100, hue: 0, blur: 0, filter: null }

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export interface ToneStats { weight: number; mean: number; saturation: number; p1: number; p99: number }

/** Weight, mean luma, mean saturation and the 1 % and 99 % points of the luma histogram; null without an opaque pixel. */
export function toneStats(d: ArrayLike<number>): ToneStats | null {
  const hist = new Float64Array(BINS)
  let weight = 0
  let lumaSum = 0
  let satSum = 0
  for (let i = 0; i < d.length; i += 4) {
    const a = d[i + 3]
    if (a === 0) continue
    const w = a / 255
    const r = d[i], g = d[i + 1], b = d[i + 2]
    const l = luma(r, g, b)
    const max = Math.max(r, g, b)
    const min = Math.min(r, g, b)
    hist[Math.min(255, Math.round(l))] += w
    weight += w
    lumaSum += l * w
    satSum += (max === 0 ? 0 : (max - min) / max) * w
  }
  if (weight <= 0) return null
  const point = (share: number) => {
    let run = 0
    for (let i = 0; i < BINS; i++) {
      run += hist[i]
      if (run >= share * weight - 1e-9) return i
    }
    return 255
  }
  return { weight, mean: lumaSum / weight, saturation: satSum / weight, p1: point(0.01), p99: point(0.99) }
}

/** Steps 3–9 of the preset from the tone statistics. */
export function autoFromStats(s: ToneStats): AutoValues {
  const range = Math.max(1, s.p99 - s.p1)
  const L = Math.max(1, s.mean)
  const dark = L < 92 && s.p99 < 210
  const bright = L > 168 && s.p1 > 35
  const flat = range < 150
  const mid = !dark && !bright && L >= 108 && L <= 148
  const g = flat ? clamp(170 / range, 1, 1.28) : 1
  const T = dark ? 126 : bright ? 136 : flat && !mid ? 132 : L
  const B = T === L ? 1 : clamp(((T - 128) / g + 128) / L, 0.82, 1.22)
  const S = s.saturation
  const boost = S >= 0.04 && S < 0.16 ? 10 : S >= 0.16 && S < 0.24 ? 5 : S > 0.62 ? -4 : 0
  return {
    brightness: Math.round((B - 1) * 100),
    contrast: Math.round((g - 1) * 100),
    saturation: clamp(Math.round(100 + boost), 85, 120),
    hue: 0,
    blur: 0,
    filter: null,
  }
}

/** The preset of RGBA pixels; neutral when no pixel is opaque. */
export function autoPresetValues(d: ArrayLike<number>): AutoValues {
  const s = toneStats(d)
  return s ? autoFromStats(s) : { ...NEUTRAL_AUTO }
}
