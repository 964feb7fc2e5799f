// The library menu's entries and their file counts. Counts are loaded for every visible library
// together when the menu opens; a second opening while they load starts nothing new.
import { reactive } from 'vue'
import { call } from '../ipc/call'

export interface LibraryEntry {
  id: string
  name: string
  hidden?: boolean
}

export interface AppConfigLike {
  current_library_id?: string | null
  libraries?: LibraryEntry[]
}

/** A count not yet known, one that could not be loaded, or a number. */
export type LibraryCount = 'pending' | 'failed' | number

export const visibleLibraries = (config: AppConfigLike | null) => (config?.libraries ?? []).filter((l) => !l.hidden)

/** The text beside a library's name: "…" while loading, "—" when it failed, nothing for 0. */
export function libraryCountText(count: LibraryCount | undefined, locale: string): string {
  if (count === undefined || count === 'pending') return '…'
  if (count === 'failed') return '—'
  if (count === 0) return ''
  return count.toLocaleString(locale)
}

export function createLibraryCounts() {
  const counts = reactive<Record<string, LibraryCount>>({})
  let loading: Promise<void> | null = null

  function load(libraries: LibraryEntry[]): Promise<void> {
    if (loading) return loading
    for (const l of libraries) counts[l.id] = 'pending'
    loading = Promise.all(
      libraries.map(async (l) => {
        const answer = await call<{ all?: number } | null>('get_library_visible_counts', { id: l.id }).catch(() => null)
        counts[l.id] = answer && typeof answer.all === 'number' ? answer.all : 'failed'
      }),
    ).then(
      () => {
        loading = null
      },
      () => {
        loading = null
      },
    )
    return loading
  }

  return { counts, load }
}
