import { describe, expect, it } from 'vitest'
import {
  aspectRatio, formatCamera, formatCoordinates, formatDimensions, formatDuration, formatExposure, formatFileSize,
  isValidFileName, shortenFileName,
} from '../src/format/numbers'
import { formatDate, relativeTime } from '../src/format/date'
import { breadcrumb, isPathInside, samePath } from '../src/format/paths'
import { justifiedLayout, masonryLayout, stripLayout, aspectOf } from '../src/layout/layout'

describe('formatters', () => {
  it.each([
    [null, ''], [0, '0 KB'], [1023, '1 KB'], [1024, '1 KB'], [1_048_576, '1.00 MB'], [1_572_864, '1.50 MB'],
    [5 * 1024 ** 3, '5.00 GB'], [3 * 1024 ** 4, '3.00 TB'], [10 * 1024 ** 5, '10240.00 TB'],
  ])('size %j → %j', (b, s) => expect(formatFileSize(b as number | null)).toBe(s))

  it.each([
    [6000, 4000, '3:2'], [4000, 6000, '2:3'], [1920, 1080, '16:9'], [1000, 1000, '1:1'], [2560, 1600, '16:10'],
    [700, 300, '7:3'], [1001, 500, '2.00:1'],
  ])('aspect ratio of %i × %i is %s', (w, h, r) => expect(aspectRatio(w, h)).toBe(r))

  it('writes dimensions with ratio and megapixels or pixels', () => {
    expect(formatDimensions(6000, 4000, true, 'en')).toBe('6000 × 4000 · 3:2 (24.0 MP)')
    expect(formatDimensions(800, 600, true, 'en')).toBe('800 × 600 · 4:3 (480,000 px)')
    expect(formatDimensions(1000, 1000, true, 'en')).toBe('1000 × 1000 · 1:1 (1.0 MP)')
    expect(formatDimensions(800, 600)).toBe('800 × 600')
  })

  it.each([[0, ''], [-3, ''], [5, '0:05'], [65.9, '1:05'], [3600, '1:00:00'], [3725, '1:02:05']])(
    'duration %f → %j', (s, out) => expect(formatDuration(s)).toBe(out),
  )

  it.each([
    [91, 0, ''], [0, 181, ''], [null, 3, ''],
    [48.8584, 2.2945, '48°51′30.24″ N, 2°17′40.20″ E'],
    [-33.8568, -151.2153, '33°51′24.48″ S, 151°12′55.08″ W'],
    [10.9999999, 0, '11°00′00.00″ N, 0°00′00.00″ E'],
  ])('coordinates %j, %j → %j', (a, o, out) => expect(formatCoordinates(a as number, o as number)).toBe(out))

  it('joins camera and exposure texts', () => {
    expect(formatCamera('Canon', 'Canon EOS R5')).toBe('Canon EOS R5')
    expect(formatCamera('SONY', 'ILCE-7M4')).toBe('SONY ILCE-7M4')
    expect(formatExposure({ focal_length: '35.0000 mm', exposure_time: '1/250', f_number: 'f/2.8', iso_speed: 100, exposure_bias: '+0.333333 EV' }))
      .toBe('35 mm, 1/250, f/2.8, ISO 100, +0.33 EV')
  })

  it.each([
    ['a_very_long_file_name.jpeg', 16, 'a_ve...name.jpeg'],
    ['short.jpg', 16, 'short.jpg'],
    ['abcdefghijklmnopqrst', 10, 'abcd...rst'],
    ['x.averyveryverylongextension', 16, 'x.averyveryve...'],
  ])('shortens %s to %i as %s', (name, limit, out) => {
    expect(shortenFileName(name, limit)).toBe(out)
    expect(out.length).toBeLessThanOrEqual(limit)
  })

  it('checks file names', () => {
    expect(isValidFileName('ok name.jpg')).toBe(true)
    for (const c of '\\/:*?"<>|') expect(isValidFileName(`a${c}b`)).toBe(false)
  })

  it.each([
    [5, 'just_now', 0], [45, 'seconds', 45], [125, 'minutes', 2], [7200, 'hours', 2], [3 * 86400, 'days', 3],
    [15 * 86400, 'weeks', 2], [40 * 86400, 'months', 1], [800 * 86400, 'years', 2],
  ])('%i s ago is %s %i', (s, unit, count) => expect(relativeTime(s)).toEqual({ unit, count }))

  it('formats Unix seconds and ignores missing times', () => {
    expect(formatDate(0, 'year', 'en-US')).toMatch(/^19(69|70)$/)
    expect(formatDate(null, 'date', 'en')).toBe('')
    expect(formatDate('abc', 'date', 'en')).toBe('')
  })
})

describe('paths', () => {
  it('compares per platform and builds breadcrumbs', () => {
    expect(samePath('C:\\Photos\\', 'c:/photos', 'windows')).toBe(true)
    expect(samePath('/Photos', '/photos', 'linux')).toBe(false)
    expect(isPathInside('/a/b/c', '/a/b', 'linux')).toBe(true)
    expect(isPathInside('/a/bc', '/a/b', 'linux')).toBe(false)
    expect(breadcrumb('Trips', '/p/trips', '/p/trips/2024/rome', 'linux')).toEqual(['Trips', '2024', 'rome'])
  })
})

describe('layouts', () => {
  it('fills justified rows and keeps the last row at the target height', () => {
    const { boxes, height } = justifiedLayout([1, 1, 1, 1, 1], 310, 100, 10)
    // three squares of 100 fit 320 > 310? 3*100 + 2*10 = 320 does not fit: the row of two
    // (height 150) or of three (height 96.67) — three is closer to 100.
    expect(boxes[0].height).toBeCloseTo(290 / 3)
    expect(boxes[2].x + boxes[2].width).toBeCloseTo(310)
    expect(boxes[3]).toMatchObject({ height: 100, y: 290 / 3 + 10 })
    expect(height).toBeCloseTo(290 / 3 + 10 + 100)
  })

  it('places a strip and masonry columns', () => {
    expect(stripLayout([1, 2], 50, 5)).toMatchObject({ width: 155, height: 50 })
    const m = masonryLayout([1, 2, 1], 210, 100, 10)
    expect(m.boxes.map((b) => b.x)).toEqual([0, 110, 110])
    expect(m.height).toBe(160)
  })

  it('turns ratios of rotated files', () => {
    expect(aspectOf({ width: 400, height: 200, rotate: 90 })).toBe(0.5)
    expect(aspectOf({ width: 0, height: 200 })).toBe(0.5)
  })
})
