// libraryStore: the browsing state of the current library, kept in the back end's configuration
// through save_library_state / get_current_library_state.
import { defineStore } from 'pinia'
import { call } from '../ipc/call'
import { availability } from '../media/availability'
import { thumbDataUrlCache } from '../media/thumbCache'
import { mergeOver } from '../settings/repair'
import { throttleLatest, type Throttled } from '../util/throttle'
import { STATE_WRITE_INTERVAL_MS } from '../ipc/writeSpacing'

/** Bulk writes of the library state reach the configuration file at most this often. */
export const LIBRARY_STATE_WRITE_INTERVAL_MS = STATE_WRITE_INTERVAL_MS

const emptyCounts = () => ({}) as Record<string, unknown>

export function defaultLibraryState() {
  return {
    _libraryId: null as string | null,
    _initialized: false,
    /** The application configuration as read with the state (the window's last focused index). */
    _appConfig: null as Record<string, any> | null,
    activePane: 'main',
    library: {
      item: 'all-files',
      smartId: null as string | number | null,
      ratingsExpanded: true,
      cullingExpanded: true,
      subjectsExpanded: true,
      activateTick: 0,
      subjectCounts: emptyCounts(),
      counts: emptyCounts(),
    },
    album: { id: 0, folderId: null as number | null, folderPath: '', selected: false, activateTick: 0, counts: emptyCounts() },
    smartAlbum: { type: 'system', id: null as string | number | null },
    smartAlbums: [] as Record<string, any>[],
    dedupPreferredFolderIds: [] as number[],
    collection: { selectedId: null as number | null, activateTick: 0, counts: emptyCounts() },
    rating: { item: null as number | null },
    culling: { item: 'pick' },
    tag: { id: null as number | null, collapsedTagIds: [] as number[], activateTick: 0, counts: emptyCounts() },
    calendar: { year: null as number | null, month: null as number | null, date: null as number | null },
    camera: { make: null as string | null, model: null as string | null, lensMake: null as string | null, lensModel: null as string | null },
    location: { cc: null as string | null, admin1: null as string | null, name: null as string | null },
    person: { id: null as number | null, name: null as string | null },
    // The back end's reader requires the similar-image history and the file name too: a state
    // without them is refused whole, so they are always carried.
    search: {
      searchText: '', searchHistory: [] as (string | Record<string, any>)[], searchHistoryIndex: -1,
      similarImageHistory: [] as number[], similarImageHistoryIndex: 0, fileName: '',
    },
    destFolder: { albumId: null as number | null, folderId: null as number | null, folderPath: null as string | null, selected: false },
    index: {
      status: 0,
      albumQueue: [] as number[],
      pausedAlbumIds: [] as number[],
      albumName: '',
      phase: 'discovering',
      discovered: 0,
      processed: 0,
      searchReady: 0,
      indexed: 0,
      total: 0,
      searchTotal: 0,
      failed: 0,
    },
  }
}

export type LibraryState = ReturnType<typeof defaultLibraryState>

const SAVED_PARTS = [
  'library', 'album', 'smartAlbum', 'smartAlbums', 'dedupPreferredFolderIds', 'collection', 'rating', 'culling', 'tag',
  'calendar', 'camera', 'location', 'search', 'destFolder', 'index', 'person',
] as const
const INDEX_SAVED = [
  'status', 'albumQueue', 'pausedAlbumIds', 'albumName', 'phase', 'discovered', 'processed', 'searchReady', 'indexed',
  'total', 'searchTotal', 'failed',
] as const

/** Counts and activation ticks are recomputed on every start, so they are never saved. */
function withoutTransient(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(withoutTransient)
  if (!v || typeof v !== 'object') return v
  const out: Record<string, unknown> = {}
  for (const [k, x] of Object.entries(v)) {
    if (k === 'counts' || k === 'subjectCounts' || k === 'activateTick') continue
    out[k] = withoutTransient(x)
  }
  return out
}

export function buildSavedState(s: LibraryState): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const part of SAVED_PARTS) {
    if (part === 'index') out.index = Object.fromEntries(INDEX_SAVED.map((k) => [k, s.index[k]]))
    else out[part] = withoutTransient(s[part])
  }
  return out
}

const positiveId = (v: unknown) => {
  const n = Number(v)
  return Number.isInteger(n) && n > 0 ? n : null
}

/** A saved state from the back end merged over the defaults, with its loose values repaired. */
export function restoreSavedState(saved: unknown): Partial<LibraryState> {
  const d = defaultLibraryState()
  if (!saved || typeof saved !== 'object') return {}
  const src = saved as Record<string, any>
  const out: Record<string, unknown> = {}
  for (const part of SAVED_PARTS) if (part in src) out[part] = mergeOver((d as any)[part], src[part])
  const index = (out.index ?? { ...d.index }) as LibraryState['index']
  index.status = Number(index.status) || 0
  if (typeof index.phase !== 'string' || !index.phase) index.phase = 'discovering'
  index.pausedAlbumIds = [
    ...new Set((Array.isArray(index.pausedAlbumIds) ? index.pausedAlbumIds : []).map(positiveId).filter((n): n is number => n !== null)),
  ]
  out.index = index
  if (out.search) {
    const q = out.search as LibraryState['search']
    if (!Array.isArray(q.searchHistory)) q.searchHistory = []
    if (!Array.isArray(q.similarImageHistory)) q.similarImageHistory = []
    if (typeof q.fileName !== 'string') q.fileName = ''
    if (typeof q.searchText !== 'string') q.searchText = ''
    // An index past the history (the back end's 0 over an empty one among them) chooses nothing.
    const i = Number(q.searchHistoryIndex)
    q.searchHistoryIndex = Number.isInteger(i) && i >= 0 && i < q.searchHistory.length ? i : -1
  }
  // The back end's default smart album selection has the type "": no custom album.
  if (out.smartAlbum) {
    const sa = out.smartAlbum as LibraryState['smartAlbum']
    if (sa.type !== 'custom') sa.type = 'system'
  }
  if (out.collection) {
    const c = out.collection as LibraryState['collection']
    c.selectedId = positiveId(c.selectedId)
  }
  return out as Partial<LibraryState>
}

// One write queue per library, so a quick switch never sends one library's state under another id.
const lastSaved = new Map<string, string>()
const writers = new Map<string, Throttled<[string]>>()

function writerFor(id: string): Throttled<[string]> {
  let w = writers.get(id)
  if (!w) {
    w = throttleLatest(async (json: string) => {
      if (lastSaved.get(id) === json) return
      lastSaved.set(id, json)
      const ok = await call('save_library_state', { id, state: JSON.parse(json) })
      if (ok === false) lastSaved.delete(id)
    }, LIBRARY_STATE_WRITE_INTERVAL_MS)
    writers.set(id, w)
  }
  return w
}

/** Sends every waiting library-state write now (closing the window). */
export async function flushLibraryStateWrites(): Promise<void> {
  await Promise.all([...writers.values()].map((w) => w.flush()))
}

/** Forgets what was written (tests). */
export function resetLibraryStateWrites(): void {
  for (const w of writers.values()) w.cancel()
  writers.clear()
  lastSaved.clear()
}

export const useLibraryStore = defineStore('libraryStore', {
  state: () => defaultLibraryState(),
  actions: {
    async init() {
      try {
        // The state is the current library's on the back end's side: both are asked at once.
        const [config, saved] = await Promise.all([
          call<{ current_library_id?: string } | null>('get_app_config'),
          call('get_current_library_state'),
        ])
        if (config === null) throw new Error('no configuration')
        const id = config.current_library_id ?? null
        this._libraryId = id
        this._appConfig = config
        if (id) thumbDataUrlCache.setLibrary(id)
        this.$patch(restoreSavedState(saved) as any)
        if (id) lastSaved.set(id, JSON.stringify(buildSavedState(this.$state)))
      } catch (e) {
        console.error('Failed to initialize library state:', e)
      }
      this._initialized = true
      // The program ended while scanning: the scan is paused until the user resumes it, and the
      // stored state says so at once.
      if (this.index.status === 1) {
        this.index.status = 2
        this.save()
      }
    },
    async reload() {
      availability.clear()
      this.$reset()
      await this.init()
    },
    /** Queues a write of the state; unchanged states are not sent again. */
    save() {
      if (!this._initialized || !this._libraryId) return
      writerFor(this._libraryId)(JSON.stringify(buildSavedState(this.$state)))
    },
    clearLazySidebarCounts() {
      this.library.counts = {}
      this.library.subjectCounts = {}
      this.album.counts = {}
      this.collection.counts = {}
      this.tag.counts = {}
      for (const a of this.smartAlbums) a.count = null
      for (const h of this.search.searchHistory) if (h && typeof h === 'object') h.count = null
    },
  },
})

export type LibraryStore = ReturnType<typeof useLibraryStore>
