// The tone histogram of an image: how the image is drawn onto the small canvas it is counted on
// (crop, rotation, flips), the editor's pixel adjustments, the alpha-weighted counts, and the
// curves drawn from them (normalised, eased towards their targets, smoothed).
export const BINS = 256
export const CURVE_HEIGHT = 58
export const HISTOGRAM_CANVAS = 512
export const CHANNEL_LUMA = 1
export const CHANNEL_RED = 2
export const CHANNEL_GREEN = 4
export const CHANNEL_BLUE = 8
export const ALL_CHANNELS = 15
export const RECOMPUTE_INTERVAL_MS = 32

export interface HistogramAdjustments {
  brightness?: number
  contrast?: number
  saturation?: number
  hue?: number
  blur?: number
  filter?: string | null
}

export interface Crop { x: number; y: number; width: number; height: number }

export interface Counts { luma: Float64Array; red: Float64Array; green: Float64Array; blue: Float64Array }
export type Channel = keyof Counts
export const CHANNELS: Channel[] = ['luma', 'red', 'green', 'blue']
export const CHANNEL_BITS: Record<Channel, number> = { luma: CHANNEL_LUMA, red: CHANNEL_RED, green: CHANNEL_GREEN, blue: CHANNEL_BLUE }

/** A stored channel set: an integer 0–15 other than 16; anything else means all four. */
export function normalizeChannels(v: unknown): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 15 ? v : ALL_CHANNELS
}

/** Clicking a channel toggles it, but the only one selected stays on. */
export function toggleChannel(bits: number, bit: number): number {
  const current = normalizeChannels(bits)
  if (current === bit) return current
  return current ^ bit
}

const clamp255 = (v: number) => (v < 0 ? 0 : v > 255 ? 255 : v)
export const luma = (r: number, g: number, b: number) => 0.2126 * r + 0.7152 * g + 0.0722 * b

// ---- drawing -------------------------------------------------------------------------------------

export interface DrawPlan {
  /** The crop in source pixels (after undoing the rotation). */
  source: Crop
  /** The affine transform of the canvas before drawing the source crop at (0, 0, w, h). */
  transform: [number, number, number, number, number, number]
  drawWidth: number
  drawHeight: number
}

const normalRotation = (deg: number) => ((Math.round((deg || 0) / 90) * 90) % 360 + 360) % 360

/**
 * How to draw an image of `width` × `height` so that the crop (given in rotated-image pixels)
 * fills a `size` × `size` canvas, rotated and flipped as the editor shows it.
 */
export function drawPlan(width: number, height: number, o: { crop?: Crop | null; rotate?: number; flipHorizontal?: boolean; flipVertical?: boolean }, size = HISTOGRAM_CANVAS): DrawPlan {
  const rot = normalRotation(o.rotate ?? 0)
  const rw = rot % 180 === 0 ? width : height
  const rh = rot % 180 === 0 ? height : width
  const c = o.crop && o.crop.width > 0 && o.crop.height > 0 ? o.crop : { x: 0, y: 0, width: rw, height: rh }
  const x = Math.min(Math.max(0, c.x), Math.max(0, rw - 1))
  const y = Math.min(Math.max(0, c.y), Math.max(0, rh - 1))
  const w = Math.max(1, Math.min(c.width, rw - x))
  const h = Math.max(1, Math.min(c.height, rh - y))
  // The whole rotated image is drawn scaled so that the crop fills the canvas.
  const sx = size / w
  const sy = size / h
  // Start: canvas = scale · translate(−crop) · flips · rotation.
  let m: [number, number, number, number, number, number] = [sx, 0, 0, sy, -x * sx, -y * sy]
  const mul = (n: [number, number, number, number, number, number]) => {
    const [a, b, c2, d, e, f] = m
    m = [a * n[0] + c2 * n[1], b * n[0] + d * n[1], a * n[2] + c2 * n[3], b * n[2] + d * n[3], a * n[4] + c2 * n[5] + e, b * n[4] + d * n[5] + f]
  }
  if (o.flipHorizontal) mul([-1, 0, 0, 1, rw, 0])
  if (o.flipVertical) mul([1, 0, 0, -1, 0, rh])
  // Rotation about the origin, then back into view: 90 by the source height, 180 by both, 270 by the width.
  if (rot === 90) mul([0, 1, -1, 0, height, 0])
  else if (rot === 180) mul([-1, 0, 0, -1, width, height])
  else if (rot === 270) mul([0, -1, 1, 0, 0, width])
  return { source: { x: 0, y: 0, width, height }, transform: m, drawWidth: width, drawHeight: height }
}

/** Draws `image` by the plan onto a context of the plan's canvas size. */
export function drawImage(ctx: CanvasRenderingContext2D, image: CanvasImageSource, plan: DrawPlan, size: number): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, size, size)
  ctx.setTransform(...plan.transform)
  ctx.drawImage(image, 0, 0, plan.drawWidth, plan.drawHeight)
  ctx.setTransform(1, 0, 0, 1, 0, 0)
}

// ---- the editor's pixel adjustments --------------------------------------------------------------

type Matrix = [number, number, number, number, number, number, number, number, number]

export function hueMatrix(degrees: number): Matrix {
  const a = (degrees * Math.PI) / 180
  const c = Math.cos(a)
  const s = Math.sin(a)
  return [
    0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
    0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.14, 0.072 - c * 0.072 - s * 0.283,
    0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072,
  ]
}

export function saturationMatrix(s: number): Matrix {
  return [
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ]
}

export const SEPIA: Matrix = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131]

function applyMatrix(d: Uint8ClampedArray | number[], m: Matrix) {
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i], g = d[i + 1], b = d[i + 2]
    d[i] = clamp255(m[0] * r + m[1] * g + m[2] * b)
    d[i + 1] = clamp255(m[3] * r + m[4] * g + m[5] * b)
    d[i + 2] = clamp255(m[6] * r + m[7] * g + m[8] * b)
  }
}

function boxBlur(d: Uint8ClampedArray, w: number, h: number, r: number) {
  const tmp = new Float32Array(d.length)
  const win = 2 * r + 1
  const at = (x: number, y: number) => (y * w + Math.min(w - 1, Math.max(0, x))) * 4
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      for (let c = 0; c < 3; c++) {
        let sum = 0
        for (let k = -r; k <= r; k++) sum += d[at(x + k, y) + c]
        tmp[(y * w + x) * 4 + c] = sum / win
      }
  const atV = (x: number, y: number) => (Math.min(h - 1, Math.max(0, y)) * w + x) * 4
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      for (let c = 0; c < 3; c++) {
        let sum = 0
        for (let k = -r; k <= r; k++) sum += tmp[atV(x, y + k) + c]
        d[(y * w + x) * 4 + c] = clamp255(sum / win)
      }
}

/** Transforms RGBA pixels in place as the editor's preview shows them; every step clamps to 0–255. */
export function adjustPixels(d: Uint8ClampedArray, w: number, h: number, a: HistogramAdjustments): void {
  const brightness = a.brightness ?? 0
  const contrast = a.contrast ?? 0
  const saturation = a.saturation ?? 100
  const hue = a.hue ?? 0
  const blur = Math.round(a.blur ?? 0)
  if (brightness !== 0 || contrast !== 0) {
    const bf = (100 + brightness) / 100
    const cf = (100 + contrast) / 100
    for (let i = 0; i < d.length; i += 4)
      for (let c = 0; c < 3; c++) {
        const v = clamp255(d[i + c] * bf)
        d[i + c] = clamp255((v - 128) * cf + 128)
      }
  }
  if (blur > 0) boxBlur(d, w, h, blur)
  if (hue !== 0) applyMatrix(d, hueMatrix(hue))
  if (saturation !== 100) applyMatrix(d, saturationMatrix(saturation / 100))
  switch (a.filter) {
    case 'grayscale':
      for (let i = 0; i < d.length; i += 4) d[i] = d[i + 1] = d[i + 2] = clamp255(luma(d[i], d[i + 1], d[i + 2]))
      break
    case 'sepia':
      applyMatrix(d, SEPIA)
      break
    case 'invert':
      for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) d[i + c] = 255 - d[i + c]
      break
  }
}

// ---- counting and curves -------------------------------------------------------------------------

/** Every pixel adds alpha / 255 to its luma, red, green and blue bins; transparent ones add nothing. */
export function countPixels(d: ArrayLike<number>): Counts {
  const out: Counts = { luma: new Float64Array(BINS), red: new Float64Array(BINS), green: new Float64Array(BINS), blue: new Float64Array(BINS) }
  for (let i = 0; i < d.length; i += 4) {
    const alpha = d[i + 3]
    if (alpha === 0) continue
    const wgt = alpha / 255
    const r = d[i], g = d[i + 1], b = d[i + 2]
    out.luma[Math.min(255, Math.round(luma(r, g, b)))] += wgt
    out.red[r] += wgt
    out.green[g] += wgt
    out.blue[b] += wgt
  }
  return out
}

/** Heights 0–58, each channel against its own maximum. */
export function normalize(bins: ArrayLike<number>): Float64Array {
  let max = 0
  for (let i = 0; i < bins.length; i++) if (bins[i] > max) max = bins[i]
  const out = new Float64Array(BINS)
  if (max === 0) return out
  for (let i = 0; i < BINS; i++) out[i] = Math.min((bins[i] / max) * CURVE_HEIGHT, CURVE_HEIGHT)
  return out
}

/** One animation frame: each bin moves 30 % towards its target, snapping when closer than 0.5. Answers whether any moved. */
export function stepTowards(shown: Float64Array, target: ArrayLike<number>): boolean {
  let moved = false
  for (let i = 0; i < BINS; i++) {
    const diff = target[i] - shown[i]
    if (diff === 0) continue
    moved = true
    shown[i] = Math.abs(diff) < 0.5 ? target[i] : shown[i] + diff * 0.3
  }
  return moved
}

const GAUSS = (() => {
  const w: number[] = []
  for (let k = -7; k <= 7; k++) w.push(Math.exp(-(k * k) / (2 * 3.2 * 3.2)))
  return w
})()
const FLAT = [1, 1, 1, 1, 1, 1, 1]

/** Each bin's weighted mean over its neighbours, the weights normalised over the bins inside the range. */
function windowMean(bins: ArrayLike<number>, weights: number[]): Float64Array {
  const r = (weights.length - 1) / 2
  const out = new Float64Array(BINS)
  for (let i = 0; i < BINS; i++) {
    let sum = 0
    let weight = 0
    for (let k = -r; k <= r; k++) {
      const j = i + k
      if (j < 0 || j >= BINS) continue
      sum += bins[j] * weights[k + r]
      weight += weights[k + r]
    }
    out[i] = sum / weight
  }
  return out
}

/** A Gaussian of radius 7 and sigma 3.2. */
export const smooth = (bins: ArrayLike<number>): Float64Array => windowMean(bins, GAUSS)

/**
 * The closed path of a channel's curve in the 256 × 64 drawing: heights averaged over ±3 bins,
 * scaled to the highest between bins 8 and 247, a point every 2 bins and one for bin 255 at x 256.
 */
export function curvePath(heights: ArrayLike<number>): string {
  const avg = windowMean(heights, FLAT)
  let top = 0
  for (let i = 8; i <= 247; i++) if (avg[i] > top) top = avg[i]
  const scale = top > 0 ? CURVE_HEIGHT / top : 0
  const baseline = 64
  const pts: [number, number][] = []
  for (let i = 0; i < BINS; i += 2) pts.push([i, baseline - Math.min(avg[i] * scale, CURVE_HEIGHT)])
  pts.push([256, baseline - Math.min(avg[255] * scale, CURVE_HEIGHT)])
  const f = (n: number) => Math.round(n * 100) / 100
  let d = `M0,${baseline} L${f(pts[0][0])},${f(pts[0][1])}`
  for (let i = 1; i < pts.length; i++) {
    const [x0, y0] = pts[i - 1]
    const [x1, y1] = pts[i]
    const mx = (x0 + x1) / 2
    d += ` C${f(mx)},${f(y0)} ${f(mx)},${f(y1)} ${f(x1)},${f(y1)}`
  }
  return `${d} L256,${baseline} Z`
}

/** The hover readout: a channel's displayed height as a percentage of the curve height. */
export const readoutPercent = (height: number) => Math.round((height / CURVE_HEIGHT) * 100)
