// Whether the selection holds originals that cannot be reached or files that are only in the
// cloud. Loaded files answer at once; for selections larger than what is loaded, the records of
// the other selected ids are read 100 ms after the selection last changed, 500 ids a call. An
// answer shorter than asked (files gone meanwhile) abandons the check: the verdict then rests on
// what is known.
import { reactive } from 'vue'
import type { AFile } from './sources'

export const AVAILABILITY_CHECK_DELAY_MS = 100
export const FILES_BY_IDS_CHUNK = 500

export interface SelectionAvailabilityDeps {
  selectedIds: () => number[]
  loadedFiles: () => AFile[]
  fetch: (ids: number[]) => Promise<AFile[] | null>
  isUnreachable: (f: AFile) => boolean
}

export function createSelectionAvailability(d: SelectionAvailabilityDeps) {
  const state = reactive({ unavailable: false, cloudOnly: false, checking: false })
  let seq = 0
  let timer: ReturnType<typeof setTimeout> | null = null

  function take(files: AFile[]) {
    for (const f of files) {
      if (d.isUnreachable(f)) state.unavailable = true
      if (f.cloud_only) state.cloudOnly = true
    }
  }

  async function checkRest(mine: number, missing: number[]) {
    for (let i = 0; i < missing.length; i += FILES_BY_IDS_CHUNK) {
      const chunk = missing.slice(i, i + FILES_BY_IDS_CHUNK)
      let files: AFile[] | null = null
      try {
        files = await d.fetch(chunk)
      } catch {
        files = null
      }
      if (mine !== seq) return
      if (!Array.isArray(files) || files.length < chunk.length) break
      take(files)
    }
    if (mine === seq) state.checking = false
  }

  /** The selection changed: the loaded part is judged now, the rest after the pause. */
  function changed() {
    const mine = ++seq
    if (timer) clearTimeout(timer)
    timer = null
    state.unavailable = false
    state.cloudOnly = false
    const ids = d.selectedIds()
    const selected = new Set(ids)
    const loaded = d.loadedFiles().filter((f) => selected.has(f.id))
    take(loaded)
    const known = new Set(loaded.map((f) => f.id))
    const missing = ids.filter((id) => !known.has(id))
    state.checking = missing.length > 0
    if (missing.length === 0) return
    timer = setTimeout(() => {
      timer = null
      void checkRest(mine, missing)
    }, AVAILABILITY_CHECK_DELAY_MS)
  }

  function dispose() {
    seq++
    if (timer) clearTimeout(timer)
    timer = null
  }

  return { state, changed, dispose }
}
