// How the viewer's video player gets a file to play. The webview plays some containers straight
// from the media server; the rest, and whatever fails to start, go through a prepared copy
// (`prepare_video`: a remux, else a transcode), and a prepared copy that fails is made again as a
// forced transcode. Two player slots take turns so the next file loads while the current one is
// still shown; every load takes a number and any step that finds a newer one stops, after
// cancelling the preparations of both slots.
import { fileExtension } from '../media/urls'
import { isMac, type Platform } from '../platform'

export type PlayRoute = { kind: 'direct'; type: string } | { kind: 'prepare' } | { kind: 'external' }

const NEVER_IN_PAGE = new Set(['mpg', 'mpeg', 'vob'])

/**
 * The route of a file by its extension. mp4, m4v and webm play directly everywhere; mov only
 * where the webview's own media stack reads QuickTime well (macOS) — on Linux GStreamer's
 * demuxer plays it, but H.264 in mov from cameras often stalls, so it is prepared as on Windows.
 */
export function playRoute(pathOrName: string, platform: Platform): PlayRoute {
  const ext = fileExtension(pathOrName)
  if (NEVER_IN_PAGE.has(ext)) return { kind: 'external' }
  if (ext === 'mp4' || ext === 'm4v') return { kind: 'direct', type: 'video/mp4' }
  if (ext === 'webm') return { kind: 'direct', type: 'video/webm' }
  if (ext === 'mov' && isMac(platform)) return { kind: 'direct', type: 'video/quicktime' }
  return { kind: 'prepare' }
}

export interface Prepared {
  url: string
  action: string
}

/** The type a prepared copy is played as. */
export function preparedType(p: Prepared): string {
  if (p.action === 'remux') return 'video/mp4'
  let path = p.url
  try {
    path = new URL(p.url).pathname
  } catch {
    // A relative or odd URL: its own text.
  }
  return path.toLowerCase().endsWith('.webm') ? 'video/webm' : 'video/mp4'
}

// ---- messages ------------------------------------------------------------------------------------

export type Translate = (key: string, named?: Record<string, unknown>) => string

/** The external application the user set for videos, if any. */
export interface ExternalApp {
  path: string
  name?: string | null
}

/** The second line of a format message: what the user can do instead. */
export function externalLine(t: Translate, app: ExternalApp | null): string {
  if (app && app.name) return t('video.errors.use_external_with_app', { app: app.name })
  if (app) return t('video.errors.use_external_generic')
  return t('video.errors.use_external')
}

export function formatMessage(t: Translate, app: ExternalApp | null): string {
  return `${t('video.errors.format')}\n${externalLine(t, app)}`
}

/** The message of a rejected preparation. */
export function rejectionMessage(t: Translate, error: unknown, pathOrName: string, app: ExternalApp | null): string {
  const text = String((error as { message?: string })?.message ?? error ?? '')
  if (!text.includes('video_requires_external_player')) return formatMessage(t, app)
  const first = NEVER_IN_PAGE.has(fileExtension(pathOrName)) ? t('video.errors.unsupported_playback') : t('video.errors.external_player_recommended')
  return `${first}\n${externalLine(t, app)}`
}

/** The message of a media error code of the player (null: no error object at all). */
export function playbackErrorMessage(t: Translate, code: number | null, app: ExternalApp | null): string {
  switch (code) {
    case null:
      return t('video.errors.playback_failed')
    case 1:
      return t('video.errors.aborted')
    case 2:
      return t('video.errors.network')
    case 3:
      return t('video.errors.decode')
    case 4:
      return formatMessage(t, app)
    default:
      return t('video.errors.unknown')
  }
}

// ---- loading ------------------------------------------------------------------------------------

/** How one attempt to play a source ended. */
export type Attempt = { ok: true } | { ok: false; code: number | null }

export interface SlotDriver {
  /** Makes the slot's player anew (a previous source and its listeners gone). */
  recreate(slot: number): void
  /** Sets the source; settles at the first frame with a size, or at an error. */
  attach(slot: number, src: string, type: string): Promise<Attempt>
  /** Pauses and empties the slot. */
  reset(slot: number): void
  /** The slot becomes the shown one (zoom, rotation and viewport applied by the view). */
  show(slot: number): void
  play(slot: number): void
}

export interface VideoFile {
  path: string
  /** The original cannot be reached (its album is offline). */
  unavailable: boolean
}

export interface PlaybackView {
  loading(text: string | null): void
  error(text: string | null): void
}

export interface PlaybackDeps {
  platform: Platform
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>
  mediaUrl: (path: string) => string
  isCloudOnly: (path: string) => Promise<boolean>
  driver: SlotDriver
  view: PlaybackView
  t: Translate
  externalApp: () => ExternalApp | null
  /** Whether the video should start on its own once shown. */
  autoPlay: () => boolean
  /** A per-component UUID: the player ids are it, "-" and the slot number. */
  uuid: string
}

export const INDICATOR_DELAY_MS = 500
export const FIRST_FRAME_MS = 8000
export const ABANDON_MS = 30000

/** The load numbers, slots and timers of one player component. */
export class PlaybackController {
  shown = 0
  private loadNo = 0
  private requestSeq = 0
  private pending: (number | null)[] = [null, null]
  private timers: ReturnType<typeof setTimeout>[] = []
  private preparing = false

  constructor(private d: PlaybackDeps) {}

  playerId(slot: number): string {
    return `${this.d.uuid}-${slot}`
  }
  get current(): number {
    return this.loadNo
  }

  private clearTimers() {
    for (const t of this.timers) clearTimeout(t)
    this.timers = []
  }

  /** Cancels the pending preparations of both slots; a failure is only logged. */
  async cancelPending(): Promise<void> {
    const jobs: Promise<unknown>[] = []
    for (const slot of [0, 1]) {
      const requestId = this.pending[slot]
      if (requestId === null) continue
      this.pending[slot] = null
      jobs.push(
        this.d.invoke('cancel_video_prepare', { playerId: this.playerId(slot), requestId }).catch((e) =>
          console.warn('cancel_video_prepare failed:', e),
        ),
      )
    }
    await Promise.all(jobs)
  }

  /** Loads a file; resolves when it plays, failed, or a newer load replaced it. */
  async load(f: VideoFile): Promise<'shown' | 'failed' | 'replaced'> {
    const n = ++this.loadNo
    this.clearTimers()
    this.d.view.error(null)
    this.d.view.loading(null)
    this.preparing = false
    await this.cancelPending()
    if (n !== this.loadNo) return 'replaced'
    const t = this.d.t
    const fail = (text: string) => {
      if (n !== this.loadNo) return 'replaced' as const
      this.clearTimers()
      this.d.view.loading(null)
      this.d.view.error(text)
      return 'failed' as const
    }
    // The original is out of reach: the thumbnail stays, and the user is told why nothing plays.
    if (f.unavailable) return fail(t('offline.requires_original'))
    // The player is made while the back end answers whether the file is online only: making it
    // reads nothing of the file, and its source is set only after the answer.
    const cloudOnly = this.d.isCloudOnly(f.path).catch(() => false)
    const route = playRoute(f.path, this.d.platform)
    const target = 1 - this.shown
    if (route.kind !== 'external') this.d.driver.recreate(target)
    if (await cloudOnly) return fail(t('offline.requires_original'))
    if (n !== this.loadNo) return 'replaced'
    if (route.kind === 'external') return fail(rejectionMessage(t, 'video_requires_external_player', f.path, this.d.externalApp()))
    this.d.driver.reset(this.shown)
    let abandoned = false
    this.timers.push(
      setTimeout(() => {
        if (n !== this.loadNo) return
        abandoned = true
        void this.cancelPending()
        fail(formatMessage(t, this.d.externalApp()))
      }, ABANDON_MS),
      setTimeout(() => {
        if (n === this.loadNo && !abandoned) this.d.view.loading(this.preparing ? t('video.loading_compatible') : t('video.loading'))
      }, INDICATOR_DELAY_MS),
    )
    const live = () => n === this.loadNo && !abandoned
    const succeed = () => {
      this.clearTimers()
      this.d.view.loading(null)
      this.d.driver.show(target)
      this.d.driver.reset(this.shown)
      this.shown = target
      if (this.d.autoPlay()) this.d.driver.play(target)
      return 'shown' as const
    }

    if (route.kind === 'direct') {
      const first = await this.withTimeout(this.d.driver.attach(target, this.d.mediaUrl(f.path), route.type), FIRST_FRAME_MS)
      if (!live()) return 'replaced'
      if (first && first.ok) return succeed()
    }
    // A prepared copy; a copy that fails to load is made again as a forced transcode.
    for (const force of ['compatible', 'process'] as const) {
      const requestId = ++this.requestSeq
      this.pending[target] = requestId
      this.preparing = true
      let prepared: Prepared
      try {
        prepared = await this.d.invoke<Prepared>('prepare_video', { filePath: f.path, playerId: this.playerId(target), force, requestId })
      } catch (e) {
        if (this.pending[target] === requestId) this.pending[target] = null
        if (!live()) return 'replaced'
        return fail(rejectionMessage(t, e, f.path, this.d.externalApp()))
      }
      if (this.pending[target] === requestId) this.pending[target] = null
      if (!live()) return 'replaced'
      const attempt = await this.d.driver.attach(target, prepared.url, preparedType(prepared))
      if (!live()) return 'replaced'
      if (attempt.ok) return succeed()
      // An aborted load is the player being replaced, not a failure of the copy.
      if (attempt.code === 1) return 'replaced'
      if (force === 'process') return fail(playbackErrorMessage(t, attempt.code, this.d.externalApp()))
    }
    return 'failed'
  }

  private withTimeout(p: Promise<Attempt>, ms: number): Promise<Attempt | null> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), ms)
      this.timers.push(timer)
      p.then(
        (a) => {
          clearTimeout(timer)
          resolve(a)
        },
        () => {
          clearTimeout(timer)
          resolve({ ok: false, code: null })
        },
      )
    })
  }

  /** The component goes: nothing pending stays behind. */
  async dispose() {
    this.loadNo++
    this.clearTimers()
    await this.cancelPending()
  }
}
