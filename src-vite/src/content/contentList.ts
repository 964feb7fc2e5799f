// The content view's list as its parts share it: the slots on screen with their versions, the
// query that fills them, its pager and the request number that tells a current answer from a
// stale one. Every reload takes a new request number; answers for an older one are dropped.
import { ref, shallowRef } from 'vue'
import type { ViewQuery } from './viewQuery'
import type { AFile, QuerySource } from './sources'
import { isPlaceholder, type Pager, type Slot } from './paging'
import type { TimeLineEntry } from './scrollBar'
import { rowFile, type GroupInfo } from './grouping'
import type { LiveScan } from './liveScan'

export interface VisibleRange {
  startIndex: number
  endIndex: number
  itemsPerPage: number
}

/** What the view's parts ask of the grid. */
export interface GridHandle {
  scrollToPosition(top: number): void
  scrollToItem(i: number, center?: boolean): void
  getScrollTop(): number
  getNextItemIndex(i: number, direction: 'up' | 'down', page?: boolean): number
  getContentHeight(): number
  getVisibleHeight(): number
  refreshLayout(): Promise<void> | void
}

export function createContentList() {
  const slots = shallowRef<Slot[]>([])
  const groups = shallowRef<GroupInfo[] | null>(null)
  const list = {
    slots,
    listVersion: ref(0),
    // Placeholders filled with new records (or the list grew): only those tiles render again.
    filledVersion: ref(0),
    total: ref(0),
    totalSize: ref(0),
    title: ref<string[]>([]),
    ready: ref(false),
    view: shallowRef<ViewQuery | null>(null),
    searchFailed: ref(false),
    /** The list's count could not be loaded: a failure, shown as one rather than as no files. */
    loadFailed: ref(false),
    /** The search text has a script the default model cannot read: only names were searched. */
    searchUnsupported: ref(false),
    focused: ref(-1),
    timeLine: shallowRef<TimeLineEntry[]>([]),
    groups,
    firstVisible: ref(0),
    pageSize: ref(20),
    /** The shown album's scan view replaces the list while it scans. */
    liveActive: ref(false),
    /** The selection panel beside the grid (selection mode only). */
    panelShown: ref(false),
    /** The list now shown; answers that carry another number are dropped. */
    request: 0,
    seq: 0,
    pager: null as Pager | null,
    source: null as QuerySource | null,
    lastRange: null as VisibleRange | null,
    /** Raised when thumbnails changed on disk: their requests pass every cache. */
    bust: 0,
    live: null as LiveScan | null,
    /** The albums a grouping by folder names its groups after. */
    groupRoots: [] as { path: string; name: string }[],
    /** A new list: every answer for an earlier one is dropped from now on. */
    newRequest: () => (list.request = ++list.seq),
    /** The file in slot i (a grouped list's slots are rows), or null for a placeholder or header. */
    fileAt(i: number): AFile | null {
      const s = slots.value[i]
      if (isPlaceholder(s)) return null
      if (groups.value) return rowFile(s)
      return s as AFile
    },
    replaceFile(i: number, f: AFile) {
      if (groups.value) slots.value[i] = { ...(slots.value[i] as any), file: f }
      else slots.value[i] = f
    },
    loadedFiles(): AFile[] {
      const out: AFile[] = []
      slots.value.forEach((_s, i) => {
        const f = list.fileAt(i)
        if (f) out.push(f)
      })
      return out
    },
    allLoaded(a: number, b: number) {
      for (let i = a; i <= b; i++) if (isPlaceholder(slots.value[i])) return false
      return true
    },
    clearList() {
      slots.value = []
      list.total.value = 0
      list.totalSize.value = 0
      list.timeLine.value = []
      groups.value = null
      list.listVersion.value++
    },
  }
  return list
}

export type ContentList = ReturnType<typeof createContentList>
