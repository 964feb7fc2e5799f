// Loads the grid's thumbnails as data: the visible tiles first, then those near them; at most
// four batches at once, each of up to four files of one size. A list or setting change bumps the
// generation and forgets everything still waiting.
import { base64ToDataUrl, type ThumbDataUrlCache } from '../media/thumbCache'

export const MAX_BATCHES = 4
export const BATCH_SIZE = 4

export interface ThumbRequest {
  fileId: number
  /** The file's modification time: a changed file is a new request. */
  modifiedAt?: number | null
  /** 0 visible, 1 near the visible range, 2 not bound to the viewport. */
  priority: 0 | 1 | 2
  /** Key of the shared thumbnail cache. */
  cacheKey: string
}

export interface ThumbLoaderDeps {
  /** One get_file_thumbs call for files of one size. */
  fetch: (fileIds: number[], size: number, forceRegenerate: boolean) => Promise<unknown[]>
  cache: ThumbDataUrlCache
  /** A thumbnail arrived (a data URL), or the file has none (null). */
  onResult: (fileId: number, url: string | null) => void
}

interface Pending extends ThumbRequest {
  key: string
  size: number
  force: boolean
  generation: number
}

export class ThumbLoader {
  private generation = 0
  private pending = new Map<string, Pending>()
  private inFlight = new Set<string>()
  private batches = 0
  /** Files known to have no thumbnail (error code 1), per generation. */
  private none = new Set<string>()
  /**
   * Files the back end answered without a thumbnail for now (one is being made, or the album is
   * out of reach): asked again once they left the wanted range and come back, or once
   * `forget` says a thumbnail is ready, not on every change of the range while they stay in it.
   */
  private notYet = new Map<string, number>()

  constructor(private d: ThumbLoaderDeps) {}

  get runningBatches() {
    return this.batches
  }
  get waiting() {
    return this.pending.size
  }

  /** Forgets every waiting request (a new list, view or RAW setting). */
  bump(): void {
    this.generation++
    this.pending.clear()
    this.none.clear()
    this.notYet.clear()
  }

  /** The files' thumbnails changed (a `thumbnail_ready` notice): the next `want` asks for them. */
  forget(fileIds: Iterable<number>): void {
    const ids = new Set(fileIds)
    for (const [key, fileId] of [...this.notYet]) if (ids.has(fileId)) this.notYet.delete(key)
  }

  private keyOf(r: ThumbRequest, size: number, bust: number) {
    return `${this.generation}:${size}:${bust}:${r.fileId}:${r.modifiedAt ?? 0}`
  }

  /**
   * The wanted thumbnails now; waiting requests not named again are dropped (they left the
   * range). Cached ones are answered at once.
   */
  want(requests: ThumbRequest[], size: number, o: { bust?: number; force?: boolean } = {}): void {
    const keep = new Set<string>()
    for (const r of requests) {
      const key = this.keyOf(r, size, o.bust ?? 0)
      if (!o.force) {
        const hit = this.d.cache.get(r.cacheKey)
        if (hit !== undefined) {
          this.d.onResult(r.fileId, hit)
          continue
        }
      }
      if (this.none.has(key)) continue
      keep.add(key)
      if (this.inFlight.has(key) || this.notYet.has(key)) continue
      this.pending.set(key, { ...r, key, size, force: !!o.force, generation: this.generation })
    }
    for (const k of [...this.pending.keys()]) if (!keep.has(k)) this.pending.delete(k)
    for (const k of [...this.notYet.keys()]) if (!keep.has(k)) this.notYet.delete(k)
    this.pump()
  }

  private pump(): void {
    while (this.batches < MAX_BATCHES && this.pending.size > 0) {
      const sorted = [...this.pending.values()].sort((a, b) => a.priority - b.priority)
      const head = sorted[0]
      const batch = sorted.filter((p) => p.size === head.size && p.force === head.force && p.generation === head.generation).slice(0, BATCH_SIZE)
      for (const p of batch) {
        this.pending.delete(p.key)
        this.inFlight.add(p.key)
      }
      this.batches++
      void this.run(batch)
    }
  }

  private async run(batch: Pending[]): Promise<void> {
    try {
      const results = await this.d.fetch(batch.map((p) => p.fileId), batch[0].size, batch[0].force)
      batch.forEach((p, i) => {
        if (p.generation !== this.generation) return
        const r = results[i] as { error_code?: number; thumb_data_base64?: string | null } | undefined
        const code = r?.error_code ?? -1
        if (code === 0 && r?.thumb_data_base64) {
          const url = base64ToDataUrl(r.thumb_data_base64)
          this.d.cache.set(p.cacheKey, url)
          this.d.onResult(p.fileId, url)
        } else if (code === 1) {
          this.none.add(p.key)
          this.d.onResult(p.fileId, null)
        } else {
          // Any other answer: the tile asks again when it is next in view.
          this.notYet.set(p.key, p.fileId)
        }
      })
    } catch (e) {
      console.error('Failed to load thumbnails:', e)
    } finally {
      for (const p of batch) this.inFlight.delete(p.key)
      this.batches--
      this.pump()
    }
  }
}
