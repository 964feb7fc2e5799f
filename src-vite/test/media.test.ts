import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../src/host'
import {
  encodePathStrict, needsPreview, originalMediaUrl, previewUrl, rawDisplayOptions, thumbnailUrl,
} from '../src/media/urls'
import { ThumbDataUrlCache, thumbCacheKey, thumbRecordSource, THUMB_CACHE_BUDGET } from '../src/media/thumbCache'
import { AvailabilityRegistry } from '../src/media/availability'
import { createMockHost } from './mock-host'

const MiB = 1024 * 1024
const raw = rawDisplayOptions({ rawPreviewSource: 'embedded', groupRawJpegPairs: false, rawPairDisplaySource: 'jpeg' })

afterEach(() => setBridge(null))

describe('media URLs', () => {
  beforeEach(() => setBridge(createMockHost().bridge))

  it.each([
    ['embedded', false, 'jpeg', { mode: 'embedded', autoBright: false, preferPair: false }],
    ['rendered', true, 'raw', { mode: 'rendered', autoBright: false, preferPair: false }],
    ['brightened', true, 'jpeg', { mode: 'rendered', autoBright: true, preferPair: true }],
    ['bogus', true, 'jpeg', { mode: 'rendered', autoBright: false, preferPair: true }],
  ] as const)('RAW options from source %s, grouped %s, display %s', (src, grouped, display, expected) => {
    expect(rawDisplayOptions({ rawPreviewSource: src as any, groupRawJpegPairs: grouped, rawPairDisplaySource: display })).toEqual(expected)
  })

  it.each([
    // options, expected URL
    [{ raw }, 'thumb://localhost/lib1/42?rawPreviewMode=embedded&rawAutoBright=false&rawPairDisplay=raw'],
    [
      { raw: { mode: 'rendered', autoBright: true, preferPair: true }, size: 256, version: 3 },
      'thumb://localhost/lib1/42?rawPreviewMode=rendered&rawAutoBright=true&rawPairDisplay=jpeg&size=256&v=3',
    ],
    [{ raw, size: 0, version: 0, force: true, now: () => 99 }, 'thumb://localhost/lib1/42?rawPreviewMode=embedded&rawAutoBright=false&rawPairDisplay=raw&t=99'],
  ] as const)('thumbnail URL %#', (o, url) => {
    expect(thumbnailUrl('lib1', 42, o as any)).toBe(url)
  })

  it('gives no thumbnail or preview URL for a file id of 0 or less', () => {
    expect(thumbnailUrl('lib1', 0, { raw })).toBe('')
    expect(previewUrl('lib1', -1, { raw })).toBe('')
  })

  it.each([
    [{ raw, forEditing: true, version: 2, localVersion: 5 }, 'preview://localhost/default/7?forEditing=true&v=2&u=5'],
    [{ raw, localVersion: 1, force: true, now: () => 10 }, 'preview://localhost/default/7?rawPreviewMode=embedded&rawAutoBright=false&rawPairDisplay=raw&u=1&t=10'],
  ] as const)('preview URL %#', (o, url) => {
    expect(previewUrl('default', 7, o as any)).toBe(url)
  })

  it('uses the prefixes the host gives (the loopback test host)', () => {
    setBridge(createMockHost({ urls: { thumb: 'http://127.0.0.1:5000/thumb/' } }).bridge)
    expect(thumbnailUrl('a', 1, { raw })).toMatch(/^http:\/\/127\.0\.0\.1:5000\/thumb\/a\/1\?/)
  })

  it('encodes every byte of an original path except letters and digits', () => {
    expect(encodePathStrict('/a b/ü-1.JPG')).toBe('%2Fa%20b%2F%C3%BC%2D1%2EJPG')
    expect(originalMediaUrl('http://127.0.0.1:9/media/u/', '/x.mp4', { version: 2, localVersion: 0 })).toBe(
      'http://127.0.0.1:9/media/u/%2Fx%2Emp4?v=2',
    )
    expect(originalMediaUrl(null, '/x.mp4')).toBe('')
  })

  it.each([
    [{ file_type: 3, name: 'a.CR3' }, 'windows', true],
    [{ file_type: 1, name: 'a.HEIC' }, 'windows', true],
    [{ file_type: 1, name: 'a.psd' }, 'mac', true],
    [{ file_type: 1, name: 'a.jpg' }, 'linux', false],
    [{ file_type: 1, name: 'a.avif' }, 'linux', true],
    [{ file_type: 1, name: 'a.avif' }, 'windows', false],
  ] as const)('needs a preview: %o on %s → %s', (file, platform, expected) => {
    expect(needsPreview(file, platform)).toBe(expected)
  })
})

describe('thumbnail data-URL cache', () => {
  const fill = (cache: ThumbDataUrlCache, key: string, mib: number) => cache.set(key, 'x', mib * MiB)

  it('evicts the oldest entries until the total fits the budget', () => {
    const cache = new ThumbDataUrlCache()
    for (let i = 0; i < 5; i++) fill(cache, `k${i}`, 10) // 50 MiB
    cache.get('k0') // most recent now
    fill(cache, 'big', 60)
    expect(cache.totalCost).toBeLessThanOrEqual(THUMB_CACHE_BUDGET)
    expect(cache.keys()).toEqual(['k3', 'k4', 'k0', 'big'])
    expect(cache.totalCost).toBe(90 * MiB)
  })

  it('drops an entry larger than the whole budget at once', () => {
    const cache = new ThumbDataUrlCache()
    fill(cache, 'a', 1)
    fill(cache, 'huge', 97)
    expect(cache.keys()).toEqual([])
    expect(cache.totalCost).toBe(0)
  })

  it('counts two bytes per character by default and replaces a key without double counting', () => {
    const cache = new ThumbDataUrlCache(100)
    cache.set('a', 'x'.repeat(20))
    cache.set('a', 'x'.repeat(30))
    expect(cache.totalCost).toBe(60)
    cache.set('b', 'x'.repeat(30))
    expect(cache.keys()).toEqual(['b'])
  })

  it('shares one request per key and forgets it when settled', async () => {
    const cache = new ThumbDataUrlCache()
    let calls = 0
    let release!: (v: string) => void
    const request = () => {
      calls++
      return new Promise<string | null>((r) => (release = r))
    }
    const a = cache.load('k', request)
    const b = cache.load('k', request)
    release('data:x')
    expect(await a).toBe('data:x')
    expect(await b).toBe('data:x')
    expect(calls).toBe(1)
    await cache.load('k', async () => null)
    expect(calls).toBe(1)
    await cache.load('k', async () => null)
  })

  it('misses when RAW options change, drops one file, and empties on a library change', () => {
    const cache = new ThumbDataUrlCache()
    cache.setLibrary('L')
    const k = thumbCacheKey('L', 512, 9, raw)
    cache.set(k, 'data:a')
    expect(cache.get(thumbCacheKey('L', 512, 9, { ...raw, autoBright: true }))).toBeUndefined()
    cache.set(thumbCacheKey('L', 512, 99, raw), 'data:b')
    cache.dropFile('L', 512, 9)
    expect(cache.keys()).toEqual([thumbCacheKey('L', 512, 99, raw)])
    cache.setLibrary('M')
    expect(cache.size).toBe(0)
  })

  it.each([
    [{ file_id: 1, error_code: 0, thumb_data_base64: 'iVBORw0KGgoAAA' }, 'data:image/png;base64,iVBORw0KGgoAAA'],
    [{ file_id: 1, error_code: 0, thumb_data_base64: '/9j/4AAQ' }, 'data:image/jpeg;base64,/9j/4AAQ'],
    [{ file_id: 1, error_code: 1, thumb_data_base64: '/9j/' }, 'fallback.png'],
    [{ file_id: 0, error_code: 0 }, 'fallback.png'],
    [{ file_id: 2, error_code: 0, thumb_data_base64: null }, 'thumb-url'],
  ])('turns a thumbnail record into an image source %#', (record, expected) => {
    const cache = new ThumbDataUrlCache()
    expect(thumbRecordSource(record, { fallback: 'fallback.png', url: () => 'thumb-url', cacheKey: 'k', cache })).toBe(expected)
    expect(cache.size).toBe(expected.startsWith('data:') ? 1 : 0)
  })
})

describe('availability registry', () => {
  it('marks files unreachable by album, by root and by path, per library', () => {
    const r = new AvailabilityRegistry()
    r.setAlbum('L', 1, false)
    r.markRootUnavailable('L', 'D:\\Photos')
    r.markFileUnreachable('L', '/mnt/x/a.jpg')
    expect(r.isUnreachable('L', { album_id: 1, file_path: '/ok' })).toBe(true)
    expect(r.isUnreachable('L', { album_id: 2, album_accessible: false })).toBe(true)
    expect(r.isUnreachable('L', { file_path: 'D:/Photos/2024/a.jpg' })).toBe(true)
    expect(r.isUnreachable('L', { file_path: 'D:\\PhotosOld\\a.jpg' })).toBe(false)
    expect(r.isUnreachable('M', { file_path: '/mnt/x/a.jpg' })).toBe(false)
    r.clearUnder('L', '/mnt')
    expect(r.isUnreachable('L', { file_path: '/mnt/x/a.jpg' })).toBe(false)
    expect(r.allows('trash', 'L', { album_id: 1 })).toBe(false)
    expect(r.allows('open-external-app-3', 'L', { album_id: 1 })).toBe(false)
    expect(r.allows('open', 'L', { album_id: 1 })).toBe(true)
    expect(r.allows('open', 'L', { album_id: 5 }, true)).toBe(false)
  })
})
