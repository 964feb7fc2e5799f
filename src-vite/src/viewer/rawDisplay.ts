// How a RAW file is shown in the viewer: its embedded JPEG, a rendering of the sensor data,
// a brightened rendering, or the JPEG or HEIC companion of a grouped pair. The preview scheme's
// answer says which one it gave and whether the embedded picture exists; a larger rendering is
// asked only when the on-screen image needs more pixels than the loaded one has.
import type { RawDisplayOptions } from '../media/urls'

export type RawRendering = 'embedded' | 'rendered' | 'brightened' | 'pair'
export const RAW_RENDERINGS: RawRendering[] = ['embedded', 'rendered', 'brightened', 'pair']

export function renderingOf(o: RawDisplayOptions): RawRendering {
  if (o.preferPair) return 'pair'
  if (o.mode === 'embedded') return 'embedded'
  return o.autoBright ? 'brightened' : 'rendered'
}

export function optionsFor(r: RawRendering): RawDisplayOptions {
  return {
    mode: r === 'embedded' ? 'embedded' : 'rendered',
    autoBright: r === 'brightened',
    preferPair: r === 'pair',
  }
}

/** The label format of the pair button. */
export function pairFormat(companionPath: string | null | undefined): 'HEIC' | 'JPEG' {
  return /\.(heic|heif|hif)$/i.test(companionPath ?? '') ? 'HEIC' : 'JPEG'
}

export interface RawAnswer {
  source: string | null
  embeddedUnavailable: boolean
  pair: string | null
}

export function readRawHeaders(h: { get(name: string): string | null }): RawAnswer {
  return {
    source: h.get('X-Raw-Source'),
    embeddedUnavailable: h.get('X-Raw-Embedded-Unavailable') === 'true',
    pair: h.get('X-Raw-Pair'),
  }
}

/** What one RAW file can show, learnt from the answers about it. */
export class RawChoices {
  embeddedUnavailable = false
  constructor(public pairAvailable: boolean) {}

  available(r: RawRendering): boolean {
    if (r === 'embedded') return !this.embeddedUnavailable
    if (r === 'pair') return this.pairAvailable
    return true
  }

  /** Takes an answer; the rendering now shown (embedded asked but missing: the rendered one). */
  learn(asked: RawRendering, a: RawAnswer): RawRendering {
    if (a.embeddedUnavailable) this.embeddedUnavailable = true
    if (asked === 'embedded' && this.embeddedUnavailable) return 'rendered'
    return asked
  }

  /** The next rendering the file can give after `current`, round the list. */
  next(current: RawRendering): RawRendering {
    const i = RAW_RENDERINGS.indexOf(current)
    for (let k = 1; k <= RAW_RENDERINGS.length; k++) {
      const r = RAW_RENDERINGS[(i + k) % RAW_RENDERINGS.length]
      if (this.available(r)) return r
    }
    return current
  }
}

export const FULL_SIZE_SETTLE_MS = 150
export const FULL_SIZE_BLOCK_MS = 5000

export interface FullSizeDeps {
  /** Asks the full-size rendering; answers its X-Raw-Source, or throws. */
  fetch: () => Promise<string | null>
  /** A failed attempt, told to the user. */
  failed: () => void
  now?: () => number
}

/**
 * Asks for the full-size rendering once the zoom settles past the loaded pixels: one success per
 * file is enough, and a refusal (an answer that is not a rendering, or a failure) waits 5 s.
 */
export class FullSizeRequest {
  private timer: ReturnType<typeof setTimeout> | null = null
  private blockedUntil = 0
  private done = false
  private running = false

  constructor(private deps: FullSizeDeps) {}

  /** Called after each change of zoom or size; `needed` when the screen shows more than the loaded pixels. */
  changed(needed: boolean) {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    if (!needed || this.done) return
    this.timer = setTimeout(() => {
      this.timer = null
      void this.attempt()
    }, FULL_SIZE_SETTLE_MS)
  }

  private async attempt() {
    const now = (this.deps.now ?? Date.now)()
    if (this.done || this.running || now < this.blockedUntil) return
    this.running = true
    try {
      const source = await this.deps.fetch()
      if (source === 'rendered' || source === 'brightened') this.done = true
      else this.blockedUntil = (this.deps.now ?? Date.now)() + FULL_SIZE_BLOCK_MS
    } catch {
      this.blockedUntil = (this.deps.now ?? Date.now)() + FULL_SIZE_BLOCK_MS
      this.deps.failed()
    } finally {
      this.running = false
    }
  }

  cancel() {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.done = true
  }
}

/** Whether the image on screen is larger than the loaded pixels in either direction. */
export function needsMorePixels(scale: number, dpr: number, display: { width: number; height: number }, loaded: { width: number; height: number }): boolean {
  return display.width * scale * dpr > loaded.width + 0.5 || display.height * scale * dpr > loaded.height + 0.5
}
