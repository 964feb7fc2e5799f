import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  FIRST_FRAME_MS, PlaybackController, formatMessage, playRoute, playbackErrorMessage, preparedType, rejectionMessage, type Attempt, type PlaybackDeps,
} from '../src/video/playback'

afterEach(() => vi.useRealTimers())

// The English of the keys, so that the messages read as the user sees them.
const EN: Record<string, string> = {
  'video.errors.format': 'Unsupported video format or the file is corrupted.',
  'video.errors.use_external': 'To open unsupported formats, set up an external player in Settings.',
  'video.errors.use_external_generic': 'Try opening it in the external player.',
  'video.errors.use_external_with_app': 'Try opening in {app} instead.',
  'video.errors.unsupported_playback': 'This video format is not supported for playback.',
  'video.errors.external_player_recommended': 'This video needs compatibility transcoding before it can play here.',
  'video.errors.aborted': 'Video loading was canceled',
  'video.errors.network': 'Network error while loading video',
  'video.errors.decode': 'Video decoding error',
  'video.errors.unknown': 'Unknown error',
  'video.errors.playback_failed': 'Playback failed',
  'offline.requires_original': 'Requires the original file.',
  'video.loading': 'Loading video...',
  'video.loading_compatible': 'Preparing compatible playback...',
}
const t = (k: string, n?: Record<string, unknown>) => (EN[k] ?? k).replace(/\{(\w+)\}/g, (_, p) => String(n?.[p] ?? ''))

describe('video routes and messages', () => {
  it.each([
    ['a.mp4', 'linux', 'direct'], ['a.M4V', 'windows', 'direct'], ['a.webm', 'mac', 'direct'],
    ['a.mov', 'linux', 'prepare'], ['a.mov', 'windows', 'prepare'], ['a.mov', 'mac', 'direct'],
    ['a.mkv', 'mac', 'prepare'], ['a.avi', 'linux', 'prepare'],
    ['a.mpg', 'linux', 'external'], ['a.mpeg', 'mac', 'external'], ['a.VOB', 'windows', 'external'],
  ] as const)('%s on %s: %s', (name, platform, kind) => {
    expect(playRoute(`/v/${name}`, platform).kind).toBe(kind)
  })

  it('plays a remux as mp4 and a transcode by its URL’s ending', () => {
    expect(preparedType({ url: 'http://127.0.0.1:1/media/x/a.webm', action: 'remux' })).toBe('video/mp4')
    expect(preparedType({ url: 'http://127.0.0.1:1/media/x/a.webm?v=1', action: 'transcode' })).toBe('video/webm')
    expect(preparedType({ url: 'http://127.0.0.1:1/media/x/a.mp4', action: 'transcode' })).toBe('video/mp4')
  })

  it.each([
    [null, 'Unsupported video format or the file is corrupted.\nTo open unsupported formats, set up an external player in Settings.'],
    [{ path: '/usr/bin/vlc' }, 'Unsupported video format or the file is corrupted.\nTry opening it in the external player.'],
    [{ path: '/usr/bin/vlc', name: 'VLC' }, 'Unsupported video format or the file is corrupted.\nTry opening in VLC instead.'],
  ])('the format message with external app %o', (app, text) => {
    expect(formatMessage(t, app)).toBe(text)
  })

  it('names both external-player texts by the file’s kind', () => {
    const err = new Error('video_requires_external_player: too long')
    expect(rejectionMessage(t, err, '/v/a.mpg', null).split('\n')[0]).toBe('This video format is not supported for playback.')
    expect(rejectionMessage(t, err, '/v/a.avi', null).split('\n')[0]).toBe('This video needs compatibility transcoding before it can play here.')
    expect(rejectionMessage(t, 'ffprobe failed', '/v/a.avi', null)).toBe(formatMessage(t, null))
  })

  it.each([
    [1, 'Video loading was canceled'], [2, 'Network error while loading video'], [3, 'Video decoding error'],
    [4, formatMessage(t, null)], [7, 'Unknown error'], [null, 'Playback failed'],
  ])('media error code %s', (code, text) => {
    expect(playbackErrorMessage(t, code, null)).toBe(text)
  })
})

describe('loading a video', () => {
  type Pending = { slot: number; src: string; type: string; settle: (a: Attempt) => void }
  function setup(o: { prepare?: (args: any) => Promise<unknown>; cloudOnly?: boolean } = {}) {
    const attached: Pending[] = []
    const calls: [string, any][] = []
    const view = { loading: vi.fn(), error: vi.fn() }
    const shown: number[] = []
    const deps: PlaybackDeps = {
      platform: 'linux',
      invoke: (async (cmd: string, args: any) => {
        calls.push([cmd, args])
        if (cmd === 'prepare_video') return o.prepare ? o.prepare(args) : { url: `http://m/${args.force}.mp4`, action: 'remux' }
        return null
      }) as any,
      mediaUrl: (p) => `http://m${p}`,
      isCloudOnly: async () => !!o.cloudOnly,
      driver: {
        recreate: () => undefined,
        attach: (slot, src, type) => new Promise((settle) => attached.push({ slot, src, type, settle })),
        reset: () => undefined,
        show: (slot) => shown.push(slot),
        play: () => undefined,
      },
      view,
      t,
      externalApp: () => null,
      autoPlay: () => true,
      uuid: 'u',
    }
    return { c: new PlaybackController(deps), attached, calls, view, shown }
  }
  const flush = () => vi.advanceTimersByTimeAsync(0)

  it('plays an mp4 directly from the media server', async () => {
    vi.useFakeTimers()
    const { c, attached, shown } = setup()
    const done = c.load({ path: '/v/a.mp4', unavailable: false })
    await flush()
    expect(attached[0]).toMatchObject({ slot: 1, src: 'http://m/v/a.mp4', type: 'video/mp4' })
    attached[0].settle({ ok: true })
    expect(await done).toBe('shown')
    expect(shown).toEqual([1])
  })

  it('falls back to a "compatible" preparation after 8 s without a frame', async () => {
    vi.useFakeTimers()
    const { c, attached, calls } = setup()
    const done = c.load({ path: '/v/a.mp4', unavailable: false })
    await flush()
    await vi.advanceTimersByTimeAsync(FIRST_FRAME_MS)
    expect(calls.filter(([n]) => n === 'prepare_video').map(([, a]) => a)).toEqual([
      { filePath: '/v/a.mp4', playerId: 'u-1', force: 'compatible', requestId: 1 },
    ])
    await flush()
    attached[1].settle({ ok: true })
    expect(await done).toBe('shown')
  })

  it('makes a prepared copy that fails again with force "process"; a second failure shows the format message', async () => {
    vi.useFakeTimers()
    const { c, attached, calls, view } = setup()
    const done = c.load({ path: '/v/a.mkv', unavailable: false })
    await flush()
    expect(attached[0].src).toBe('http://m/compatible.mp4')
    attached[0].settle({ ok: false, code: 3 })
    await flush()
    expect(calls.filter(([n]) => n === 'prepare_video').map(([, a]) => a.force)).toEqual(['compatible', 'process'])
    attached[1].settle({ ok: false, code: 4 })
    expect(await done).toBe('failed')
    expect(view.error).toHaveBeenLastCalledWith(formatMessage(t, null))
  })

  it('shows the external message for mpg and the requires-original message for an unreachable file', async () => {
    vi.useFakeTimers()
    const a = setup()
    expect(await a.c.load({ path: '/v/a.mpg', unavailable: false })).toBe('failed')
    expect(a.view.error.mock.lastCall?.[0]).toMatch(/^This video format is not supported for playback\./)
    // The thumbnail stays, loading ends and the reason shows: the player is never left spinning.
    const b = setup()
    expect(await b.c.load({ path: '/v/a.mp4', unavailable: true })).toBe('failed')
    expect(b.view.error).toHaveBeenLastCalledWith('Requires the original file.')
    expect(b.view.loading).toHaveBeenLastCalledWith(null)
    expect(b.attached).toHaveLength(0)
  })

  it('a quick switch cancels the old preparation with its request id and drops its late answer', async () => {
    vi.useFakeTimers()
    let release: (v: unknown) => void = () => undefined
    const first = new Promise((r) => (release = r))
    let n = 0
    const { c, attached, calls, shown } = setup({ prepare: (args) => (++n === 1 ? first : Promise.resolve({ url: `http://m/${args.filePath}`, action: 'remux' })) })
    const one = c.load({ path: '/v/a.mkv', unavailable: false })
    await flush()
    const two = c.load({ path: '/v/b.mkv', unavailable: false })
    await flush()
    expect(calls.find(([cmd]) => cmd === 'cancel_video_prepare')?.[1]).toEqual({ playerId: 'u-1', requestId: 1 })
    release({ url: 'http://m/late.mp4', action: 'remux' })
    expect(await one).toBe('replaced')
    await flush()
    expect(attached.map((p) => p.src)).toEqual(['http://m//v/b.mkv'])
    attached[0].settle({ ok: true })
    expect(await two).toBe('shown')
    expect(shown).toHaveLength(1)
  })

  it('shows the loading text after 500 ms, the preparation’s own while one runs', async () => {
    vi.useFakeTimers()
    const { c, view } = setup({ prepare: () => new Promise(() => undefined) })
    void c.load({ path: '/v/a.mkv', unavailable: false })
    await vi.advanceTimersByTimeAsync(499)
    expect(view.loading).not.toHaveBeenCalledWith(expect.stringContaining('Preparing'))
    await vi.advanceTimersByTimeAsync(1)
    expect(view.loading).toHaveBeenLastCalledWith('Preparing compatible playback...')
  })

  it('abandons a load that is not playable after 30 s', async () => {
    vi.useFakeTimers()
    const { c, view, calls } = setup({ prepare: () => new Promise(() => undefined) })
    void c.load({ path: '/v/a.mkv', unavailable: false })
    await vi.advanceTimersByTimeAsync(30000)
    expect(view.error).toHaveBeenLastCalledWith(formatMessage(t, null))
    expect(calls.some(([cmd]) => cmd === 'cancel_video_prepare')).toBe(true)
  })
})
