// The library manager's rules and its list: how many libraries may exist, which names are
// allowed, and the statistics of each library, fetched once per listing.
import { reactive } from 'vue'
import { isValidFileName } from '../format/numbers'

export const LIBRARY_NAME_MAX = 64
export const DEFAULT_MAX_LIBRARIES = 20

/** The configured limit; a missing or non-number value counts as the default 20. */
export function maxLibraryCount(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : NaN
  return Number.isNaN(n) ? DEFAULT_MAX_LIBRARIES : n
}

/** A new or changed name: null for an empty one (nothing to do), 'invalid' for a forbidden one. */
export function checkLibraryName(raw: string): string | null | 'invalid' {
  const name = raw.trim().slice(0, LIBRARY_NAME_MAX)
  if (!name) return null
  return isValidFileName(name) ? name : 'invalid'
}

export interface ManagedLibrary {
  id: string
  name: string
  hidden?: boolean
}
export interface LibraryStats {
  state: 'loading' | 'failed' | 'ready'
  fileCount?: number
  totalSize?: number
  thumbCacheSize?: number
}

export interface ManagerDeps {
  call: (cmd: string, args?: Record<string, unknown>) => Promise<any>
}

export function createLibraryManager(deps: ManagerDeps) {
  const state = reactive({
    libraries: [] as ManagedLibrary[],
    currentId: null as string | null,
    selectedId: null as string | null,
    stats: {} as Record<string, LibraryStats>,
  })
  let listing = 0

  async function loadStats(seq: number, libraries: ManagedLibrary[]) {
    await Promise.all(
      libraries.map(async (l) => {
        if (state.stats[l.id]?.state === 'ready') return
        state.stats[l.id] = { state: 'loading' }
        const info = await deps.call('get_library_info', { id: l.id }).catch(() => null)
        if (seq !== listing) return
        state.stats[l.id] = info
          ? { state: 'ready', fileCount: info.fileCount, totalSize: info.totalSize, thumbCacheSize: info.thumbCacheSize }
          : { state: 'failed' }
      }),
    )
  }

  /** Reads the registry again; statistics already known are kept, a newer listing wins. */
  async function reload(select?: string | null) {
    const seq = ++listing
    const cfg = await deps.call('get_app_config')
    if (seq !== listing) return
    state.libraries = Array.isArray(cfg?.libraries) ? cfg.libraries.map((l: ManagedLibrary) => ({ id: l.id, name: l.name, hidden: !!l.hidden })) : []
    state.currentId = cfg?.current_library_id ?? null
    const keep = select === undefined ? state.selectedId : select
    state.selectedId = state.libraries.some((l) => l.id === keep) ? keep! : state.currentId
    void loadStats(seq, state.libraries)
  }

  async function add(name: string): Promise<string> {
    const created = await deps.call('add_library', { name })
    await reload(created?.id ?? null)
    return created?.id ?? ''
  }
  async function rename(id: string, name: string) {
    if (state.libraries.find((l) => l.id === id)?.name === name) return
    await deps.call('edit_library', { id, name })
    await reload()
  }
  async function setHidden(id: string, hidden: boolean) {
    await deps.call('hide_library', { id, hidden })
    await reload()
  }
  /** Removes a library; when it was the current one the registry's new current is selected. */
  async function remove(id: string) {
    await deps.call('remove_library', { id })
    delete state.stats[id]
    const wasCurrent = id === state.currentId
    // The current one gone, the registry's new current library is the one to select.
    await reload(wasCurrent || state.selectedId === id ? null : state.selectedId)
  }
  async function move(from: number, to: number) {
    const ids = state.libraries.map((l) => l.id)
    const [moved] = ids.splice(from, 1)
    ids.splice(to, 0, moved)
    state.libraries = ids.map((id) => state.libraries.find((l) => l.id === id)!)
    await deps.call('reorder_libraries', { ids })
    await reload()
  }

  return { state, reload, add, rename, setHidden, remove, move }
}
