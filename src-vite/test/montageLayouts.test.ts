import { describe, expect, it } from 'vitest'
import {
  applyPileEdits, aspectRatio, chooseGrid, gridLayout, justifiedLayout, masonryLayout, mulberry32, pileLayout,
  rotatedHalfExtents, splitRows, stacked, type LayoutFile, type LayoutOptions,
} from '../src/montage/layouts'
import { PAGES, pageSize } from '../src/montage/page'

const opts = (aspect: number, spacingPct = 1, borderPct = 0, extra: Partial<LayoutOptions> = {}): LayoutOptions => ({
  aspect, spacing: spacingPct / 100, border: borderPct / 100, maxRotation: 12, seed: 1, ...extra,
})
const files = (ratios: number[]): LayoutFile[] => ratios.map((ratio, i) => ({ fileId: i + 1, ratio }))
const A4 = 2480 / 3508

// Every page and orientation the window offers, as height / width.
const ASPECTS = PAGES.flatMap((p) => [true, false].map((l) => {
  const s = pageSize(p.key, l)
  return { name: `${p.key} ${l ? 'landscape' : 'portrait'}`, aspect: s.height / s.width }
}))

describe('tile grid', () => {
  it('puts 5 photos on A4 landscape at 1 % in 3 × 2, the short last row centred', () => {
    const s = 0.01
    const items = gridLayout(files([1, 1, 1, 1, 1]), opts(A4))
    const cellW = (1 - 4 * s) / 3
    const cellH = (A4 - 3 * s) / 2
    expect(chooseGrid(5, A4, s)).toMatchObject({ cols: 3, rows: 2 })
    expect(items.map((i) => [i.w, i.h])).toEqual(Array(5).fill([cellW, cellH]))
    expect(items[0]).toMatchObject({ x: s, y: s })
    const shift = ((3 - 2) * (cellW + s)) / 2
    expect(items[3].x).toBeCloseTo(s + shift, 12)
    expect(items[4].x).toBeCloseTo(s + (cellW + s) + shift, 12)
    expect(items[3].y).toBeCloseTo(s + cellH + s, 12)
  })

  // The same score by brute force: every column count, the lowest score, ties to the first.
  const bruteForce = (n: number, a: number, s: number) => {
    const scored = Array.from({ length: n }, (_, i) => i + 1).flatMap((c) => {
      const r = Math.ceil(n / c)
      const w = (1 - (c + 1) * s) / c
      const h = (a - (r + 1) * s) / r
      return w > 0 && h > 0 ? [{ c, score: Math.abs(Math.log(w / h)) + (r * c - n) * 0.01 }] : []
    })
    return scored.reduce((best, x) => (x.score < best.score ? x : best), scored[0]).c
  }
  it.each(ASPECTS)('chooses the brute-force column count for 1 … 12 photos on $name', ({ aspect }) => {
    for (let n = 1; n <= 12; n++) for (const s of [0, 0.01, 0.05]) expect(chooseGrid(n, aspect, s)?.cols, `n=${n} s=${s}`).toBe(bruteForce(n, aspect, s))
  })

  it('keeps the border within a quarter of the cell', () => {
    const [item] = gridLayout(files([1, 1]), opts(A4, 1, 4))
    expect(item.border).toBeCloseTo(Math.min(0.04, item.w / 4, item.h / 4), 12)
  })
})

describe('justified rows', () => {
  it('splits by the cumulative ratio: an item joins the row its middle falls in', () => {
    // total 6, two rows of 3 each: middles at 0.5, 1.5, 3.5 (ratio 3 → 2.5+... ) etc.
    const f = files([1, 1, 3, 1])
    expect(splitRows(f, 2).map((r) => r.map((x) => x.fileId))).toEqual([[1, 2], [3, 4]])
    expect(splitRows(f, 3).map((r) => r.map((x) => x.fileId))).toEqual([[1, 2], [3], [4]])
    // Four rows for two items: the empty rows go.
    expect(splitRows(files([1, 1]), 4).map((r) => r.length)).toEqual([1, 1])
  })

  it('chooses the row count of least distortion and fills the page height exactly', () => {
    const f = files([1.5, 1.5, 0.67, 1.5, 1.5, 1, 1.33])
    const s = 0.01
    const items = justifiedLayout(f, opts(A4))
    const rowsY = [...new Set(items.map((i) => i.y))]
    const heights = [...new Set(items.map((i) => i.h))]
    expect(heights.reduce((a, b) => a + b, 0) + (rowsY.length + 1) * s).toBeCloseTo(A4, 12)
    // Each row spans the width.
    for (const y of rowsY) {
      const row = items.filter((i) => i.y === y)
      expect(row.reduce((a, i) => a + i.w, 0) + (row.length + 1) * s).toBeCloseTo(1, 12)
    }
    let best = Infinity
    let bestRows = 0
    for (let k = 1; k <= f.length; k++) {
      const rows = splitRows(f, k)
      const nat = rows.reduce((a, r) => a + (1 - (r.length + 1) * s) / r.reduce((x, y) => x + y.ratio, 0), 0)
      const d = Math.abs(Math.log((A4 - (rows.length + 1) * s) / nat))
      if (d < best) [best, bestRows] = [d, rows.length]
    }
    expect(rowsY).toHaveLength(bestRows)
  })

  it('falls back to the tile grid when no row count is valid', () => {
    // One very wide photo takes a row of its own whatever the count, the nine narrow ones share
    // another, and nine in a row leave no width at 10 % spacing; a grid of 2 or more columns fits.
    const f = files([100, ...Array(9).fill(0.01)])
    const o = opts(1, 10)
    const grid = gridLayout(f, o)
    expect(grid).toHaveLength(10)
    expect(justifiedLayout(f, o)).toEqual(grid)
  })
})

describe('masonry', () => {
  it('places each item in the first shortest column, and a later equal scale does not replace', () => {
    // Square page, no spacing: one column needs scaling, two fit (scale 1), and three or four
    // fit as well but are not larger. In two columns the third photo meets a tie and takes column 0.
    const items = masonryLayout(files([1, 1, 2, 2]), opts(1, 0))
    expect(items.map((i) => [i.x, i.y, i.w, i.h])).toEqual([
      [0, 0.125, 0.5, 0.5], [0.5, 0.125, 0.5, 0.5], [0, 0.625, 0.5, 0.25], [0.5, 0.625, 0.5, 0.25],
    ])
  })

  it('keeps the first column count when a later one gives the same scale, and centres the block', () => {
    // A tall page: every column count fits without scaling (scale 1), so one column wins.
    const items = masonryLayout(files([2, 2, 2]), opts(10, 1))
    expect(new Set(items.map((i) => i.x)).size).toBe(1)
    const bottom = Math.max(...items.map((i) => i.y + i.h))
    const top = Math.min(...items.map((i) => i.y))
    expect(top).toBeCloseTo(10 - bottom, 12)
    expect(items[0].x).toBeCloseTo(0.01, 12)
  })

  it('takes more columns when they let the block grow, and ends without spacing', () => {
    const items = masonryLayout(files(Array(12).fill(1)), opts(A4, 0))
    expect(new Set(items.map((i) => i.x.toFixed(6))).size).toBeGreaterThan(1)
    for (const i of items) expect(i.y + i.h).toBeLessThanOrEqual(A4 + 1e-9)
  })
})

describe('pile', () => {
  // The same generator in BigInt arithmetic, to catch a slip of the 32-bit tricks.
  function mulberryBig(seed: number) {
    const M = 1n << 32n
    const u = (x: bigint) => ((x % M) + M) % M
    const mul = (a: bigint, b: bigint) => u(a * b)
    let state = BigInt(seed >>> 0)
    return () => {
      state = u(state + 1831565813n)
      let t = state
      t = mul(t ^ (t >> 15n), t | 1n)
      t = u(t ^ u(t + mul(t ^ (t >> 7n), t | 61n)))
      return Number(t ^ (t >> 14n)) / 4294967296
    }
  }
  it.each([1, 2, 4294967295, 123456789])('mulberry32 from seed %i equals the BigInt version', (seed) => {
    const a = mulberry32(seed)
    const b = mulberryBig(seed)
    for (let i = 0; i < 10; i++) expect(a()).toBe(b())
  })

  it.each(ASPECTS)('keeps 100 frames turned up to 30° wholly on the $name page', ({ aspect }) => {
    for (const seed of [1, 7, 99999]) {
      const items = pileLayout(files(Array.from({ length: 100 }, (_, i) => [0.5, 1, 1.5, 3][i % 4])), opts(aspect, 1, 1.5, { maxRotation: 30, seed }))
      expect(items).toHaveLength(100)
      for (const it of items) {
        const { ex, ey } = rotatedHalfExtents(it.w, it.h, it.rotation)
        const cx = it.x + it.w / 2
        const cy = it.y + it.h / 2
        expect(cx - ex).toBeGreaterThanOrEqual(-1e-9)
        expect(cx + ex).toBeLessThanOrEqual(1 + 1e-9)
        expect(cy - ey).toBeGreaterThanOrEqual(-1e-9)
        expect(cy + ey).toBeLessThanOrEqual(aspect + 1e-9)
        expect(Math.abs(it.rotation)).toBeLessThanOrEqual(30)
        expect(it.border).toBe(0.015)
      }
    }
  })

  it('draws the same pile from the same seed and another from another', () => {
    const f = files([1, 1.5, 0.75, 1])
    expect(pileLayout(f, opts(A4))).toEqual(pileLayout(f, opts(A4)))
    expect(pileLayout(f, opts(A4, 1, 0, { seed: 2 }))).not.toEqual(pileLayout(f, opts(A4)))
  })

  it('sizes landscape frames by their width and portrait ones by their height', () => {
    const [wide, tall] = pileLayout(files([2, 0.5]), opts(A4, 1, 0, { maxRotation: 0 }))
    const m = Math.min(0.5, Math.max(0.2, 1.1 / Math.sqrt(2)))
    expect(wide.w).toBeGreaterThanOrEqual(m * 0.85 - 1e-12)
    expect(wide.w).toBeLessThanOrEqual(m * 1.15 + 1e-12)
    expect(wide.h).toBeCloseTo(wide.w / 2, 12)
    expect(tall.h).toBeGreaterThanOrEqual(m * 0.85 - 1e-12)
    expect(tall.w).toBeCloseTo(tall.h / 2, 12)
  })

  it('applies hand edits about the frame centre and stacks the raised frame last', () => {
    const items = pileLayout(files([1, 1, 1]), opts(A4))
    const moved = applyPileEdits(items, new Map([[2, { dx: 0.1, dy: -0.05, scale: 2, rotation: 45 }]]))
    const [a, b] = [items[1], moved[1]]
    expect(b.x + b.w / 2).toBeCloseTo(a.x + a.w / 2 + 0.1, 12)
    expect(b.y + b.h / 2).toBeCloseTo(a.y + a.h / 2 - 0.05, 12)
    expect([b.w, b.h, b.rotation]).toEqual([a.w * 2, a.h * 2, 45])
    expect(moved[0]).toBe(items[0])
    expect(stacked(items, [3, 1, 2]).map((i) => i.fileId)).toEqual([3, 1, 2])
    expect(stacked(items, [2]).map((i) => i.fileId)).toEqual([2, 1, 3])
  })
})

describe('aspect ratio of a file', () => {
  it.each([
    [{ width: 4000, height: 3000 }, 4 / 3],
    [{ width: 4000, height: 3000, rotate: 90 }, 3 / 4],
    [{ width: 4000, height: 3000, rotate: -90 }, 3 / 4],
    [{ width: 4000, height: 3000, rotate: 180 }, 4 / 3],
    [{ width: 0, height: 50 }, 2],
    [{}, 1],
  ])('%o → %d', (f, r) => expect(aspectRatio(f)).toBeCloseTo(r, 12))
})
