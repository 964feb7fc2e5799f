// @vitest-environment happy-dom
// The grid's hover preview: what a tile may preview, the 400 ms wait, one tile at a time, and the
// one question per page whether the webview plays video.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createHoverPreview, hoverPreviewFor, type HoverFile } from '../src/content/hoverPreview'
import { forgetVideoSupport, videoSupported } from '../src/media/videoSupport'
import { setBridge } from '../src/host'
import { createMockHost } from './mock-host'

const BASE = 'http://127.0.0.1:9/media/u/'
const ctx = { platform: 'linux' as const, mediaBaseUrl: BASE, unreachable: false }
const f = (extra: Partial<HoverFile>): HoverFile => ({ id: 1, file_type: 1, name: 'a.jpg', file_path: '/p/a.jpg', ...extra })

describe('what a tile previews', () => {
  it.each<[string, Partial<HoverFile>, Partial<typeof ctx>, string | null]>([
    ['an mp4 video', { file_type: 2, name: 'v.mp4', file_path: '/p/v.mp4' }, {}, 'video'],
    ['a webm video', { file_type: 2, name: 'v.webm', file_path: '/p/v.webm' }, {}, 'video'],
    ['a mov video on Linux (needs a prepared copy)', { file_type: 2, name: 'v.mov', file_path: '/p/v.mov' }, {}, null],
    ['a mov video on macOS', { file_type: 2, name: 'v.mov', file_path: '/p/v.mov' }, { platform: 'mac' as any }, 'video'],
    ['a cloud-only video', { file_type: 2, name: 'v.mp4', file_path: '/p/v.mp4', cloud_only: true }, {}, null],
    ['a Live Photo with its mov on Linux', { media_subtype: 'live_photo', live_photo_video_path: '/p/a.mov' }, {}, null],
    ['a cloud-only Live Photo with an mp4 motion', { media_subtype: 'live_photo', live_photo_video_path: '/p/a.mp4', cloud_only: true }, {}, 'video'],
    ['a GIF', { name: 'a.gif', file_path: '/p/a.gif' }, {}, 'image'],
    ['an animated WebP', { name: 'a.webp', file_path: '/p/a.webp' }, {}, 'image'],
    ['an AVIF on Linux (drawn through a preview)', { name: 'a.avif', file_path: '/p/a.avif' }, {}, null],
    ['a cloud-only GIF', { name: 'a.gif', file_path: '/p/a.gif', cloud_only: 1 }, {}, null],
    ['a GIF out of reach', { name: 'a.gif', file_path: '/p/a.gif' }, { unreachable: true }, null],
    ['a JPEG', {}, {}, null],
    ['anything before the media server is known', { name: 'a.gif', file_path: '/p/a.gif' }, { mediaBaseUrl: null as any }, null],
  ])('%s', (_name, file, c, kind) => {
    expect(hoverPreviewFor(f(file), { ...ctx, ...c })?.kind ?? null).toBe(kind)
  })

  it('plays a Live Photo’s motion, not its still, and restarts a GIF through a new version', () => {
    expect(hoverPreviewFor(f({ media_subtype: 'live_photo', live_photo_video_path: '/p/a.mp4' }), ctx)?.url).toBe(`${BASE}%2Fp%2Fa%2Emp4`)
    expect(hoverPreviewFor(f({ name: 'a.gif', file_path: '/p/a.gif' }), { ...ctx, version: 2 })?.url).toBe(`${BASE}%2Fp%2Fa%2Egif?u=2`)
  })
})

describe('the hover preview controller', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())
  const video = (id: number) => f({ id, file_type: 2, name: `v${id}.mp4`, file_path: `/p/v${id}.mp4` })

  it('starts after 400 ms, one tile at a time, and stops when the pointer leaves', async () => {
    const h = createHoverPreview({ context: () => ctx, videoSupported: async () => true })
    h.enter(video(1))
    await vi.advanceTimersByTimeAsync(399)
    expect(h.active.value).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(h.active.value?.fileId).toBe(1)
    h.enter(video(2))
    expect(h.active.value).toBeNull()
    await vi.advanceTimersByTimeAsync(400)
    expect(h.active.value?.fileId).toBe(2)
    // A late leave of the first tile does not stop the second.
    h.leave(1)
    expect(h.active.value?.fileId).toBe(2)
    h.leave(2)
    expect(h.active.value).toBeNull()
  })

  it('leaving before the wait ends shows nothing; without video support a video never plays but a GIF does', async () => {
    const h = createHoverPreview({ context: () => ctx, videoSupported: async () => false })
    h.enter(video(1))
    await vi.advanceTimersByTimeAsync(200)
    h.leave(1)
    await vi.advanceTimersByTimeAsync(400)
    expect(h.active.value).toBeNull()
    h.enter(video(1))
    await vi.advanceTimersByTimeAsync(400)
    expect(h.active.value).toBeNull()
    h.enter(f({ id: 3, name: 'a.gif', file_path: '/p/a.gif' }))
    await vi.advanceTimersByTimeAsync(400)
    expect(h.active.value?.kind).toBe('image')
  })
})

describe('video support', () => {
  afterEach(() => {
    setBridge(null)
    forgetVideoSupport()
  })
  it.each([[false, false], [true, true], ['fails', true]])('answer %s → %s, asked once per page', async (answer, expected) => {
    const mock = createMockHost()
    setBridge(mock.bridge)
    mock.on('check_gstreamer_available', () => {
      if (answer === 'fails') throw 'no GStreamer check'
      return answer
    })
    expect(await videoSupported()).toBe(expected)
    expect(await videoSupported()).toBe(expected)
    expect(mock.callsOf('check_gstreamer_available')).toHaveLength(1)
  })
})
