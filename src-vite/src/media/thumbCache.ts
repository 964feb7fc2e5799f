// THUMB_DATA_URL_CACHE: data URLs of thumbnails that came inline with a record, least recently
// used first out, bounded by their memory cost. Simultaneous asks for one key share one request.
import type { RawDisplayOptions } from './urls'

export const THUMB_CACHE_BUDGET = 96 * 1024 * 1024

export function thumbCacheKey(libraryId: string, size: number, fileId: number, raw: RawDisplayOptions): string {
  return [libraryId, size, fileId, raw.mode, raw.autoBright, raw.preferPair].join(':')
}

/** Cost of a cached text: two bytes per UTF-16 code unit. */
export const dataUrlCost = (url: string) => url.length * 2

export class ThumbDataUrlCache {
  private entries = new Map<string, { url: string; cost: number }>()
  private pending = new Map<string, Promise<string | null>>()
  private total = 0
  private libraryId: string | null = null

  constructor(private readonly budget = THUMB_CACHE_BUDGET) {}

  get totalCost(): number {
    return this.total
  }
  get size(): number {
    return this.entries.size
  }
  keys(): string[] {
    return [...this.entries.keys()]
  }

  get(key: string): string | undefined {
    const e = this.entries.get(key)
    if (!e) return undefined
    this.entries.delete(key)
    this.entries.set(key, e)
    return e.url
  }

  set(key: string, url: string, cost = dataUrlCost(url)): void {
    const old = this.entries.get(key)
    if (old) {
      this.total -= old.cost
      this.entries.delete(key)
    }
    this.entries.set(key, { url, cost })
    this.total += cost
    // Oldest first; an entry larger than the whole budget goes too, so the bound always holds.
    for (const [k, e] of this.entries) {
      if (this.total <= this.budget) break
      this.entries.delete(k)
      this.total -= e.cost
    }
  }

  /** Shares one request per key; the request's data URL (when any) lands in the cache. */
  load(key: string, request: () => Promise<string | null>): Promise<string | null> {
    const hit = this.get(key)
    if (hit !== undefined) return Promise.resolve(hit)
    const running = this.pending.get(key)
    if (running) return running
    const p = request().finally(() => {
      if (this.pending.get(key) === p) this.pending.delete(key)
    })
    this.pending.set(key, p)
    return p
  }

  /** Drops the entries of one file at one size, whatever its RAW options (its thumbnail changed). */
  dropFile(libraryId: string, size: number, fileId: number): void {
    const prefix = `${libraryId}:${size}:${fileId}:`
    for (const [k, e] of [...this.entries]) {
      if (k.startsWith(prefix)) {
        this.entries.delete(k)
        this.total -= e.cost
      }
    }
    for (const k of [...this.pending.keys()]) if (k.startsWith(prefix)) this.pending.delete(k)
  }

  clear(): void {
    this.entries.clear()
    this.pending.clear()
    this.total = 0
  }

  /** Follows the current library: a different id empties both maps. */
  setLibrary(libraryId: string): void {
    if (this.libraryId !== null && this.libraryId !== libraryId) this.clear()
    this.libraryId = libraryId
  }
}

export const thumbDataUrlCache = new ThumbDataUrlCache()

export interface ThumbRecord {
  file_id?: number | null
  error_code?: number | null
  thumb_data_base64?: string | null
}

export function base64ToDataUrl(b64: string): string {
  return (b64.startsWith('iVBORw0KGgo') ? 'data:image/png;base64,' : 'data:image/jpeg;base64,') + b64
}

/**
 * The image source of a thumbnail record: the fallback for a failed or empty record, a data URL
 * (also cached) when the bytes came inline, otherwise the thumbnail URL.
 */
export function thumbRecordSource(
  record: ThumbRecord | null | undefined,
  o: { fallback: string; cacheKey?: string; url: () => string; cache?: ThumbDataUrlCache },
): string {
  if (!record || !(Number(record.file_id) > 0) || (record.error_code ?? 0) !== 0) return o.fallback
  if (record.thumb_data_base64) {
    const url = base64ToDataUrl(record.thumb_data_base64)
    if (o.cacheKey) (o.cache ?? thumbDataUrlCache).set(o.cacheKey, url)
    return url
  }
  return o.url()
}
