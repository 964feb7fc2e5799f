// Loading the viewer's image: each change of file, version, RAW display or reachability starts a
// new generation, and an answer of an older one is dropped (its object URL freed at once). The
// decoded images of the current and the next file are kept, nothing more: a long walk through a
// folder never holds more than two large pictures.
import { readRawHeaders, type RawAnswer } from './rawDisplay'
import { substituteMaxScale } from './zoom'

export interface Decoded {
  url: string
  width: number
  height: number
  /** The URL is an object URL of fetched bytes, to be revoked when dropped. */
  objectUrl: boolean
  raw?: RawAnswer
  /** Keeps the decoded picture alive while cached. */
  holder?: unknown
}

export interface ImageRequest {
  url: string
  /** Fetched as bytes (to read the RAW headers) instead of given to an image element. */
  viaFetch: boolean
}

export interface LoaderDeps {
  fetch: (url: string) => Promise<{ ok: boolean; status: number; blob(): Promise<Blob>; headers: { get(name: string): string | null } }>
  createObjectURL: (b: Blob) => string
  revokeObjectURL: (url: string) => void
  /** Decodes an image URL; answers its pixel size and whatever keeps the decoded picture alive. */
  decode: (url: string) => Promise<{ width: number; height: number; holder?: unknown }>
}

export class Dropped extends Error {
  constructor() {
    super('an older image request')
  }
}

export class ImageLoader {
  private generation = 0
  private cache = new Map<string, Decoded>()
  /** Pictures being decoded ahead, by key; `adopted` once a load waits for one. */
  private ahead = new Map<string, { done: Promise<Decoded>; adopted: boolean }>()

  constructor(private deps: LoaderDeps) {}

  /** Starts a new generation; every answer of an earlier one is dropped from now on. */
  begin(): number {
    return ++this.generation
  }
  isCurrent(g: number): boolean {
    return g === this.generation
  }

  cached(key: string): Decoded | undefined {
    return this.cache.get(key)
  }
  get size(): number {
    return this.cache.size
  }

  /**
   * Loads one image for generation `g`; throws `Dropped` when a newer generation began meanwhile.
   * A picture still being decoded ahead (the user pressed → before its preload ended) is taken
   * over, not decoded a second time.
   */
  async load(g: number, key: string, req: ImageRequest): Promise<Decoded> {
    const had = this.cache.get(key)
    if (had) return had
    const ahead = this.ahead.get(key)
    let d: Decoded
    if (ahead) {
      ahead.adopted = true
      d = await ahead.done.catch(() => this.fetchAndDecode(req, () => this.isCurrent(g)))
    } else {
      d = await this.fetchAndDecode(req, () => this.isCurrent(g))
    }
    if (!this.isCurrent(g)) {
      this.free(d)
      throw new Dropped()
    }
    this.cache.set(key, d)
    return d
  }

  /** Decodes the next file ahead of time; kept only while `stillWanted` says so. */
  async preload(key: string, req: ImageRequest, stillWanted: () => boolean): Promise<void> {
    if (this.cache.has(key) || this.ahead.has(key)) return
    const entry: { done: Promise<Decoded>; adopted: boolean } = { done: Promise.resolve(null as unknown as Decoded), adopted: false }
    entry.done = this.fetchAndDecode(req, () => entry.adopted || stillWanted())
    this.ahead.set(key, entry)
    try {
      const d = await entry.done
      // A load took the picture over: it is that load's now.
      if (entry.adopted) return
      if (!stillWanted() || this.cache.has(key)) return this.free(d)
      this.cache.set(key, d)
    } catch {
      // A preload that fails is simply not there; the real load reports the failure.
    } finally {
      if (this.ahead.get(key) === entry) this.ahead.delete(key)
    }
  }

  private async fetchAndDecode(req: ImageRequest, wanted: () => boolean): Promise<Decoded> {
    if (!req.viaFetch) {
      const r = await this.deps.decode(req.url)
      return { url: req.url, width: r.width, height: r.height, objectUrl: false, holder: r.holder }
    }
    const res = await this.deps.fetch(req.url)
    if (!res.ok) throw new Error(`HTTP ${res.status}`)
    const raw = readRawHeaders(res.headers)
    const blob = await res.blob()
    if (!wanted()) throw new Dropped()
    const url = this.deps.createObjectURL(blob)
    try {
      const r = await this.deps.decode(url)
      return { url, width: r.width, height: r.height, objectUrl: true, raw, holder: r.holder }
    } catch (e) {
      this.deps.revokeObjectURL(url)
      throw e
    }
  }

  /** Keeps only these keys (the current and the next file). */
  prune(keep: (string | null | undefined)[]) {
    const wanted = new Set(keep.filter((k): k is string => !!k))
    for (const [k, d] of this.cache) {
      if (wanted.has(k)) continue
      this.cache.delete(k)
      this.free(d)
    }
  }

  /** Forgets one key (a file that changed) or everything. */
  clear(key?: string) {
    if (key === undefined) return this.prune([])
    const d = this.cache.get(key)
    if (!d) return
    this.cache.delete(key)
    this.free(d)
  }

  private free(d: Decoded) {
    if (d.objectUrl) this.deps.revokeObjectURL(d.url)
  }
}

/** The browser's own image decoding: an element keeps the decoded picture while referenced. */
export function decodeWithImage(url: string): Promise<{ width: number; height: number; holder: HTMLImageElement }> {
  const img = new Image()
  img.decoding = 'async'
  img.src = url
  return img.decode().then(() => ({ width: img.naturalWidth, height: img.naturalHeight, holder: img }))
}

/** The key a decoded image is kept under: the file, its versions and how a RAW file is shown. */
export function decodedKey(path: string, version: number, rawKey = ''): string {
  return `${path}\u0000${version}\u0000${rawKey}`
}

/** What an unreachable original is shown through, in order of preference. */
export interface Substitute {
  kind: 'cached' | 'preview' | 'thumbnail'
  url: string
}
export function substitutesFor(o: { cached?: Decoded; cachedPreviewUrl?: string; thumbnailUrl?: string }): Substitute[] {
  const out: Substitute[] = []
  if (o.cached) out.push({ kind: 'cached', url: o.cached.url })
  if (o.cachedPreviewUrl) out.push({ kind: 'preview', url: o.cachedPreviewUrl + (o.cachedPreviewUrl.includes('?') ? '&' : '?') + 'cachedOnly=true' })
  if (o.thumbnailUrl) out.push({ kind: 'thumbnail', url: o.thumbnailUrl })
  return out
}

/** The largest zoom of a substitute image standing for a file of `displayWidth` pixels. */
export const substituteLimit = substituteMaxScale

export const PRELOAD_DELAY_MS = 150
export const IDLE_TIMEOUT_MS = 300

/**
 * Runs `work` in idle time 150 ms from now (at most 300 ms later); where the page has no idle
 * callbacks (WebKitGTK) a 300 ms timer stands in. Answers a cancel function.
 */
export function schedulePreload(work: () => void, w: { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (h: number) => void } = globalThis as any): () => void {
  let idle: number | null = null
  let fallback: ReturnType<typeof setTimeout> | null = null
  const delay = setTimeout(() => {
    if (typeof w.requestIdleCallback === 'function') idle = w.requestIdleCallback(work, { timeout: IDLE_TIMEOUT_MS })
    else fallback = setTimeout(work, IDLE_TIMEOUT_MS)
  }, PRELOAD_DELAY_MS)
  return () => {
    clearTimeout(delay)
    if (fallback) clearTimeout(fallback)
    if (idle !== null && typeof w.cancelIdleCallback === 'function') w.cancelIdleCallback(idle)
  }
}
