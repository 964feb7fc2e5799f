// The information panel's details read on demand from the file (source, capture and location
// sections). Each section loads once per file version, races a 10-second timer whose expiry
// cancels the request in the back end, and drops answers that a newer request or another file
// has replaced. What was shown is kept in a small cache so that walking back to a file shows its
// details at once; they are then read again in the background.
import { DETAIL_FIELDS, type DetailSection } from './visibility'

export const DETAIL_TIMEOUT_MS = 10_000
export const DETAIL_CACHE_ENTRIES = 16
export const DETAIL_CACHE_BYTES = 4 * 1024 * 1024
export const DETAIL_TIMEOUT_TEXT = 'Metadata read timed out'
/** How long the focus must stay on a file before its details are read during a walk. */
export const DETAIL_REST_MS = 150

export interface SectionState {
  loaded: boolean
  loading: boolean
  error: string | null
  stale: boolean
  revalidate: boolean
  /** The id of the request in flight (the section's token). */
  token: string | null
  request: Promise<void> | null
}

export interface DetailFile {
  id: number
  file_path?: string | null
  modified_at?: number | null
  last_scan_time?: number | null
}

export interface DetailDeps {
  call: (command: string, args: Record<string, unknown>) => Promise<unknown>
  uuid: () => string
  /** Something shown changed (fields or a section's state). */
  changed?: () => void
}

type Answer = Record<string, { values?: unknown[] } | null | undefined>

const freshSection = (): SectionState => ({ loaded: false, loading: false, error: null, stale: false, revalidate: false, token: null, request: null })

/** The cache key of a file version: library, file, path, modification and scan time. */
export const versionKey = (libraryId: string, f: DetailFile) =>
  JSON.stringify([libraryId, f.id, f.file_path ?? '', f.modified_at ?? null, f.last_scan_time ?? null])

const textBytes = (fields: Record<string, string>) =>
  Object.entries(fields).reduce((n, [k, v]) => n + 2 * (k.length + v.length), 0)

/** Shown details by file version; at most 16 entries and 4 MiB of text, oldest first out. */
export class DetailCache {
  private entries = new Map<string, { fields: Record<string, string>; bytes: number }>()
  private bytes = 0

  get(key: string): Record<string, string> | undefined {
    const e = this.entries.get(key)
    if (!e) return undefined
    this.entries.delete(key)
    this.entries.set(key, e)
    return { ...e.fields }
  }

  put(key: string, fields: Record<string, string>): void {
    this.delete(key)
    const bytes = textBytes(fields)
    if (bytes > DETAIL_CACHE_BYTES) return
    this.entries.set(key, { fields: { ...fields }, bytes })
    this.bytes += bytes
    while (this.entries.size > DETAIL_CACHE_ENTRIES || this.bytes > DETAIL_CACHE_BYTES) {
      const oldest = this.entries.keys().next().value as string
      this.delete(oldest)
    }
  }

  delete(key: string): void {
    const e = this.entries.get(key)
    if (!e) return
    this.bytes -= e.bytes
    this.entries.delete(key)
  }

  keys(): string[] {
    return [...this.entries.keys()]
  }
}

/**
 * Holds back work while the focus walks: the first change after a rest runs at once (a single step
 * shows its details without delay), the changes of a walk (a held arrow key) only once the focus
 * has stayed put for `restMs`, so that a walk over many files reads the details of the last one
 * only instead of starting and cancelling three reads a step.
 */
export class RestGate {
  private last = Number.NEGATIVE_INFINITY
  private timer: ReturnType<typeof setTimeout> | undefined

  constructor(private readonly restMs = DETAIL_REST_MS, private readonly now: () => number = () => Date.now()) {}

  run(fn: () => void): void {
    const t = this.now()
    const rested = t - this.last >= this.restMs
    this.last = t
    this.cancel()
    if (rested) return fn()
    this.timer = setTimeout(() => {
      this.timer = undefined
      fn()
    }, this.restMs)
  }

  /** Whether work waits for the focus to rest. */
  get pending(): boolean {
    return this.timer !== undefined
  }

  cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer)
    this.timer = undefined
  }
}

export class DetailLoader {
  readonly sections: Record<DetailSection, SectionState> = { source: freshSection(), capture: freshSection(), location: freshSection() }
  /** The shown detail values by the back end's field key, lines joined by line breaks. */
  fields: Record<string, string> = {}
  readonly cache = new DetailCache()
  private libraryId = ''
  private file: DetailFile | null = null
  private key = ''
  private open: DetailSection[] = []

  constructor(private deps: DetailDeps) {}

  get fileId(): number | null {
    return this.file?.id ?? null
  }

  /**
   * The panel shows another file (or the same one changed). null, or a file whose original cannot
   * be read now (unavailable, online-only), shows no details.
   */
  setFile(libraryId: string, file: DetailFile | null, readable = true): void {
    const sameFile = !!file && !!this.file && file.id === this.file.id && libraryId === this.libraryId
    const key = file && readable ? versionKey(libraryId, file) : ''
    if (sameFile && key === this.key) return
    this.cancelOutstanding()
    const previous = this.key
    this.libraryId = libraryId
    this.file = file && readable ? { ...file } : null
    this.key = key
    if (!this.file) {
      this.resetSections()
      this.fields = {}
    } else if (sameFile && previous) {
      // The same file under a new version: everything is read again.
      for (const s of Object.values(this.sections)) {
        s.stale = true
        s.error = null
      }
    } else {
      this.resetSections()
      const cached = this.cache.get(key)
      this.fields = cached ?? {}
      if (cached) {
        for (const s of Object.values(this.sections)) {
          s.loaded = true
          s.revalidate = true
        }
      }
    }
    this.deps.changed?.()
  }

  /** Loads the open sections that are missing, stale or marked for revalidation. */
  load(open: DetailSection[], o: { force?: boolean; refreshKey?: string } = {}): Promise<void> {
    this.open = [...open]
    if (!this.file) return Promise.resolve()
    return Promise.all(open.map((s) => this.loadSection(s, o.force ?? false, o.refreshKey))).then(() => undefined)
  }

  /** Marks everything stale and reads the open sections again past the back end's cache. */
  refresh(open: DetailSection[], refreshKey: string): Promise<void> {
    for (const s of Object.values(this.sections)) s.stale = true
    return this.load(open, { force: true, refreshKey })
  }

  /** Whether an open section failed (the retry control is shown). */
  failed(open: DetailSection[] = this.open): boolean {
    return open.some((s) => !!this.sections[s].error)
  }

  loading(open: DetailSection[] = this.open): boolean {
    return open.some((s) => this.sections[s].loading)
  }

  /** The panel closes or the file goes: requests in flight are cancelled. */
  dispose(): void {
    this.cancelOutstanding()
  }

  private resetSections() {
    for (const name of Object.keys(this.sections) as DetailSection[]) this.sections[name] = freshSection()
  }

  private cancelOutstanding() {
    const ids: string[] = []
    for (const s of Object.values(this.sections)) {
      if (s.loading && s.token) ids.push(s.token)
      s.loading = false
      s.token = null
      s.request = null
    }
    if (ids.length > 0) void this.deps.call('cancel_file_metadata_requests', { requestIds: ids }).catch(() => undefined)
  }

  private loadSection(name: DetailSection, force: boolean, refreshKey?: string): Promise<void> {
    const s = this.sections[name]
    if (s.loading && s.request) return s.request
    if (s.loaded && !s.stale && !s.revalidate && !force && !s.error) return Promise.resolve()
    const file = this.file!
    const key = this.key
    const id = this.deps.uuid()
    s.token = id
    s.loading = true
    s.error = null
    const args: Record<string, unknown> = { fileId: file.id, section: name, requestId: id, force }
    if (refreshKey) args.refreshKey = refreshKey
    let timer: ReturnType<typeof setTimeout> | undefined
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        void this.deps.call('cancel_file_metadata_requests', { requestIds: [id] }).catch(() => undefined)
        reject(new Error(DETAIL_TIMEOUT_TEXT))
      }, DETAIL_TIMEOUT_MS)
    })
    this.deps.changed?.()
    const request = Promise.race([this.deps.call('get_file_metadata_details', args), timeout])
      .then(
        (answer) => this.settle(name, id, key, answer as Answer, null),
        (e) => this.settle(name, id, key, null, e instanceof Error ? e.message : String(e)),
      )
      .finally(() => clearTimeout(timer))
    s.request = request
    return request
  }

  private settle(name: DetailSection, id: string, key: string, answer: Answer | null, error: string | null) {
    const s = this.sections[name]
    // A newer request, another file or another library replaced this one.
    if (s.token !== id || key !== this.key) return
    s.loading = false
    s.token = null
    s.request = null
    const fields = { ...this.fields }
    for (const f of DETAIL_FIELDS[name]) delete fields[f]
    if (name === 'source') for (const f of SOURCE_EXTRA) delete fields[f]
    if (error !== null || !answer || typeof answer !== 'object') {
      s.error = error ?? 'No answer'
      s.loaded = false
    } else {
      for (const [field, value] of Object.entries(answer)) {
        const lines = (Array.isArray(value?.values) ? value!.values : []).map((v) => String(v ?? '')).filter((v) => v.trim() !== '')
        if (lines.length > 0) fields[field] = lines.join('\n')
      }
      s.loaded = true
      s.stale = false
      s.revalidate = false
    }
    this.fields = fields
    if (!this.open.some((o) => this.sections[o].loading)) this.cache.put(this.key, this.fields)
    this.deps.changed?.()
  }
}

// The source section also answers the record's title fields (read from the file itself).
const SOURCE_EXTRA = ['title', 'headline', 'creator', 'copyright', 'description']
