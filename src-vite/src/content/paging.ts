// The flat file list, loaded lazily in chunks: one slot per file of the result, a placeholder
// until its chunk arrives. Each chunk is asked once per reload; the visible range comes first,
// then its thumbnails, then a prefetch after it and one before it.
import type { AFile } from './sources'

export interface Placeholder {
  id: string
  isPlaceholder: true
}
export type Slot = AFile | Placeholder

export const isPlaceholder = (s: Slot | undefined): s is Placeholder => !s || (s as Placeholder).isPlaceholder === true

// Every slot still waiting for its page holds the same frozen placeholder of its list kind: a list
// of 100,000 files then starts as one object repeated, not 100,000 objects for the collector, and a
// tile's own object is its record, made when its page arrives. Nothing tells placeholders apart:
// a slot's index is its place in the list.
const sharedPlaceholders = new Map<string, Placeholder>()

export function placeholders(n: number, prefix = 'ph'): Placeholder[] {
  let p = sharedPlaceholders.get(prefix)
  if (!p) {
    p = Object.freeze({ id: prefix, isPlaceholder: true as const })
    sharedPlaceholders.set(prefix, p)
  }
  return new Array<Placeholder>(n).fill(p)
}

/** Items one page shows before the first layout. */
export const ITEMS_PER_PAGE_BEFORE_LAYOUT = 20

export function chunkSizeFor(itemsPerPage: number | null, selectionChunkSize: number): number {
  const perPage = itemsPerPage ?? ITEMS_PER_PAGE_BEFORE_LAYOUT
  return Math.max(1, Math.min(selectionChunkSize || 200, Math.max(32, perPage)))
}

export function prefetchCountFor(itemsPerPage: number | null): number {
  return Math.max(40, Math.min(itemsPerPage ?? ITEMS_PER_PAGE_BEFORE_LAYOUT, 120))
}

export interface PagerOptions {
  request: number
  fetch: (offset: number, limit: number) => Promise<AFile[] | null>
  /** Called after a chunk filled slots (the view redraws). */
  onFill: (offset: number, files: AFile[]) => void
  selectionChunkSize: number
  /** False once a newer reload replaced this list: nothing more is asked for it. */
  isCurrent?: () => boolean
}

export class Pager {
  private asked = new Set<string>()
  private running = new Map<string, Promise<void>>()

  constructor(
    public slots: Slot[],
    private o: PagerOptions,
  ) {}

  /** Loads every chunk that holds a placeholder in [start, end]. */
  async loadRange(start: number, end: number, itemsPerPage: number | null, backwards = false): Promise<void> {
    const n = this.slots.length
    if (n === 0 || end < start) return
    const chunk = chunkSizeFor(itemsPerPage, this.o.selectionChunkSize)
    const from = Math.max(0, start)
    const to = Math.min(n - 1, end)
    const offsets: number[] = []
    for (let offset = Math.floor(from / chunk) * chunk; offset <= to; offset += chunk) {
      const limit = Math.min(chunk, n - offset)
      for (let i = offset; i < offset + limit; i++) {
        if (isPlaceholder(this.slots[i])) {
          offsets.push(offset)
          break
        }
      }
    }
    if (backwards) offsets.reverse()
    await Promise.all(offsets.map((offset) => this.loadChunk(offset, Math.min(chunk, n - offset))))
  }

  private loadChunk(offset: number, limit: number): Promise<void> {
    const key = `${this.o.request}:${offset}:${limit}`
    if (this.o.isCurrent && !this.o.isCurrent()) return Promise.resolve()
    if (this.asked.has(key)) return this.running.get(key) ?? Promise.resolve()
    this.asked.add(key)
    const p = (async () => {
      try {
        const files = await this.o.fetch(offset, limit)
        if (!Array.isArray(files)) throw new Error('no answer')
        const filled: AFile[] = []
        files.forEach((f, k) => {
          const i = offset + k
          if (i < this.slots.length && isPlaceholder(this.slots[i])) {
            this.slots[i] = f
            filled.push(f)
          }
        })
        this.o.onFill(offset, filled)
      } catch (e) {
        // Asked again the next time the range is visible.
        console.error(`Error fetching chunk ${key}:`, e)
        this.asked.delete(key)
      } finally {
        this.running.delete(key)
      }
    })()
    this.running.set(key, p)
    return p
  }

  /** The visible range, its thumbnails, then the prefetch after and before it. */
  async showRange(start: number, end: number, itemsPerPage: number | null, thumbnails: () => Promise<void> | void): Promise<void> {
    await this.loadRange(start, end, itemsPerPage)
    await thumbnails()
    const extra = prefetchCountFor(itemsPerPage)
    await this.loadRange(end + 1, end + extra, itemsPerPage)
    await this.loadRange(start - extra, start - 1, itemsPerPage, true)
  }
}
