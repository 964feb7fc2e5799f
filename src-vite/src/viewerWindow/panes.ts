// The panes of the viewer window and the rules that fill them. The window never queries the
// library: each pane holds a position of the main window's list (or of the compare list), and
// every rule here answers which positions to ask the main window for. Pure: the view applies the
// requests and loads the records.
import type { AFile } from '../content/sources'

export const PANE_NAMES = ['left', 'right', 'bottomLeft', 'bottomRight'] as const
export type PaneName = (typeof PANE_NAMES)[number]
export type SplitCount = 1 | 2 | 4

export interface PaneState {
  fileId: number
  /** Position in the main list (or the compare list); -1 when the pane shows nothing. */
  fileIndex: number
  file: AFile | null
  nextFilePath: string
  /** The next file's record as the main window knows it, to step onto before its answer comes. */
  next: AFile | null
  isZoomFit: boolean
  scale: number
  minScale: number
  maxScale: number
}

export interface ViewerState {
  split: SplitCount
  fileCount: number
  activePane: PaneName
  compareMode: boolean
  compareFileCount: number
  isSyncViewport: boolean
  panes: Record<PaneName, PaneState>
}

/** A request to the main window: the file at `index` for `pane`. */
export interface PaneRequest {
  pane: PaneName
  index: number
}

export function emptyPane(): PaneState {
  return { fileId: 0, fileIndex: -1, file: null, nextFilePath: '', next: null, isZoomFit: true, scale: 1, minScale: 0, maxScale: 10 }
}

export function newViewerState(): ViewerState {
  return {
    split: 1, fileCount: 0, activePane: 'left', compareMode: false, compareFileCount: 0, isSyncViewport: false,
    panes: { left: emptyPane(), right: emptyPane(), bottomLeft: emptyPane(), bottomRight: emptyPane() },
  }
}

/** A pane name from a message; anything outside the four means the left pane. */
export function paneName(x: unknown): PaneName {
  return (PANE_NAMES as readonly unknown[]).includes(x) ? (x as PaneName) : 'left'
}

/** 2 and 4 are splits; anything else is one pane. */
export function splitOf(x: unknown): SplitCount {
  const n = Number(x)
  return n === 2 || n === 4 ? n : 1
}

/** The panes the split shows, in Tab order. */
export function shownPanes(split: SplitCount): PaneName[] {
  return split === 1 ? ['left'] : split === 2 ? ['left', 'right'] : [...PANE_NAMES]
}

export const isUsable = (p: PaneState) => p.fileId > 0

export function clearPane(p: PaneState): void {
  p.fileId = 0
  p.fileIndex = -1
  p.file = null
  p.nextFilePath = ''
  p.next = null
}

/** The query the window opens with (every value as the URL holds it). */
export interface OpeningQuery {
  fileId?: string
  fileIndex?: string
  fileCount?: string
  rightFileId?: string
  rightFileIndex?: string
  forceSplitCount?: string
  compareMode?: string
  compareFileCount?: string
  nextFilePath?: string
  rightNextFilePath?: string
}

const num = (x: unknown, fallback: number) => {
  const n = Number(x)
  return Number.isFinite(n) ? Math.trunc(n) : fallback
}

/** Applies the opening query: the left (and right) pane, the counts and compare mode. */
export function applyOpening(s: ViewerState, q: OpeningQuery, storedSync: boolean): void {
  s.fileCount = Math.max(0, num(q.fileCount, 0))
  const forced = splitOf(q.forceSplitCount)
  if (q.compareMode === '1') {
    s.compareMode = true
    s.compareFileCount = Math.max(0, num(q.compareFileCount, 0))
    s.split = forced > 1 ? forced : 2
    s.isSyncViewport = storedSync
  } else {
    s.split = forced
  }
  setPaneFile(s.panes.left, num(q.fileId, 0), num(q.fileIndex, -1), q.nextFilePath ?? '')
  const rightId = num(q.rightFileId, 0)
  if (rightId > 0) setPaneFile(s.panes.right, rightId, num(q.rightFileIndex, -1), q.rightNextFilePath ?? '')
}

function setPaneFile(p: PaneState, fileId: number, index: number, nextPath: string): void {
  if (fileId <= 0) return clearPane(p)
  if (p.fileId !== fileId) p.file = null
  p.fileId = fileId
  p.fileIndex = index
  p.nextFilePath = nextPath
  p.next = null
}

const recordOf = (x: unknown, id: number): AFile | null =>
  x && typeof x === 'object' && Number((x as AFile).id) === id && id > 0 ? ({ ...(x as AFile) }) : null

/** The payload of "update-img". */
export interface UpdateImg {
  fileId?: number
  fileIndex?: number
  fileCount?: number
  nextFilePath?: string
  pane?: string
  resetSplit?: boolean
  compareMode?: boolean
  compareFileCount?: number
  forceSplitCount?: number
  /**
   * The file's record and the next one's as the main window holds them: the pane draws the file
   * at once from it while `get_file_info` reads it again, and a → steps onto the next one ahead
   * of the main window's answer.
   */
  file?: AFile | null
  nextFile?: AFile | null
}

/**
 * Applies "update-img"; answers the pane it changed and whether its record is to be loaded (a
 * positive file id that the pane did not hold already with its record).
 */
export function applyUpdateImg(s: ViewerState, u: UpdateImg, storedSync: boolean): { pane: PaneName; load: boolean } {
  const pane = paneName(u.pane)
  if (u.compareMode !== undefined) s.compareMode = !!u.compareMode
  if (u.compareFileCount !== undefined) s.compareFileCount = Math.max(0, num(u.compareFileCount, 0))
  else if (!s.compareMode) s.compareFileCount = 0
  const forced = splitOf(u.forceSplitCount)
  if (forced > 1) s.split = forced
  if (u.resetSplit) {
    if (s.compareMode) {
      for (const n of PANE_NAMES) if (n !== pane) clearPane(s.panes[n])
      s.split = forced > 1 ? forced : s.split > 1 ? s.split : 2
      s.isSyncViewport = storedSync
    } else {
      s.split = 1
      s.isSyncViewport = false
    }
  }
  if (!shownPanes(s.split).includes(s.activePane)) s.activePane = 'left'
  s.fileCount = Math.max(0, num(u.fileCount, s.fileCount))
  const p = s.panes[pane]
  const id = num(u.fileId, 0)
  const had = p.fileId === id && !!p.file
  setPaneFile(p, id, num(u.fileIndex, -1), u.nextFilePath ?? '')
  if (!had) p.file = recordOf(u.file, id)
  if (p.fileId > 0 && u.nextFile) p.next = recordOf(u.nextFile, num(u.nextFile.id, 0))
  return { pane, load: id > 0 && !had }
}

/**
 * A → onto the next file the pane knows the record of: the pane shows it now, and the main
 * window's answer to the request that follows confirms it (or puts the file it has there).
 * Answers whether the pane stepped.
 */
export function stepAhead(s: ViewerState, pane: PaneName, index: number): boolean {
  const p = s.panes[pane]
  const next = p.next
  if (!next || p.fileIndex < 0 || index !== p.fileIndex + 1) return false
  setPaneFile(p, next.id, index, '')
  p.file = next
  return true
}

/** The last position a pane may ask for: the compare count in compare mode, else the list's. */
const limitOf = (s: ViewerState) => (s.compareMode ? s.compareFileCount : s.fileCount)

/**
 * The fill rule, run when the split, the left index or the count changes: the empty extra panes
 * ask for the positions after the left one. In compare mode with fewer than two files the extra
 * panes are cleared instead (answered as `cleared`).
 */
export function fillRequests(s: ViewerState): { requests: PaneRequest[]; cleared: PaneName[] } {
  const out: PaneRequest[] = []
  const cleared: PaneName[] = []
  if (s.split === 1) return { requests: out, cleared }
  if (s.compareMode && s.compareFileCount < 2) {
    for (const n of PANE_NAMES) if (n !== 'left' && s.panes[n].fileId > 0) cleared.push(n)
    return { requests: out, cleared }
  }
  const left = s.panes.left.fileIndex
  const limit = limitOf(s)
  if (left < 0 || limit <= 0) return { requests: out, cleared }
  const last = limit - 1
  const ask = (pane: PaneName, offset: number) => {
    if (s.panes[pane].fileId > 0) return
    const want = left + offset
    // Compare mode shows each compared file once: no pane past the compare count.
    if (s.compareMode && want > last) return
    out.push({ pane, index: Math.min(want, last) })
  }
  ask('right', 1)
  if (s.split === 4) {
    ask('bottomLeft', 2)
    ask('bottomRight', 3)
  }
  return { requests: out, cleared }
}

export interface FilesDeleted {
  fileIds?: number[]
  fileCount?: number
  compareFileCount?: number
}

/**
 * "files-deleted": which panes to clear and which positions to ask for again. In compare mode
 * every pane is refilled from the start of the shrunken compare list; otherwise a pane that
 * showed a deleted file, or a position past the end, asks for its index clamped to the list.
 */
export function filesDeletedRequests(s: ViewerState, d: FilesDeleted): { requests: PaneRequest[]; cleared: PaneName[]; ignored: boolean } {
  const requests: PaneRequest[] = []
  const cleared: PaneName[] = []
  if (s.compareMode) {
    if (d.compareFileCount === undefined || d.compareFileCount === null) return { requests, cleared, ignored: true }
    s.compareFileCount = Math.max(0, num(d.compareFileCount, 0))
    s.fileCount = s.compareFileCount
    for (const n of PANE_NAMES) cleared.push(n)
    shownPanes(s.split).forEach((n, i) => {
      if (i < s.compareFileCount) requests.push({ pane: n, index: i })
    })
    return { requests, cleared, ignored: false }
  }
  // Without the new count this is another window's notice, sent before the main list was read
  // again: the main window's own notice follows.
  if (typeof d.fileCount !== 'number') return { requests, cleared, ignored: true }
  s.fileCount = Math.max(0, num(d.fileCount, s.fileCount))
  if (s.fileCount === 0) return { requests, cleared: [...PANE_NAMES], ignored: false }
  const gone = new Set(d.fileIds ?? [])
  const last = s.fileCount - 1
  const leftIndex = s.panes.left.fileIndex
  for (const n of shownPanes(s.split)) {
    const p = s.panes[n]
    const deleted = p.fileId > 0 && gone.has(p.fileId)
    if (!deleted && p.fileIndex <= last) continue
    let index = p.fileIndex
    if (index < 0 && n === 'right') index = leftIndex + 1
    if (index < 0) continue
    requests.push({ pane: n, index: Math.min(Math.max(0, index), last) })
  }
  return { requests, cleared, ignored: false }
}

/** Where navigation in the active pane goes: a position, or a toast at an end. */
export type NavTarget = { index: number } | { toast: 'viewer_window.already_first' | 'viewer_window.already_last' } | null

export function navigationTarget(s: ViewerState, step: 'previous' | 'next' | 'first' | 'last', slideShow: boolean): NavTarget {
  const p = s.panes[s.activePane]
  const count = limitOf(s)
  if (count <= 0 || p.fileIndex < 0) return null
  switch (step) {
    case 'previous':
      return p.fileIndex <= 0 ? { toast: 'viewer_window.already_first' } : { index: p.fileIndex - 1 }
    case 'next':
      if (p.fileIndex + 1 < count) return { index: p.fileIndex + 1 }
      return slideShow ? { index: 0 } : { toast: 'viewer_window.already_last' }
    case 'first':
      return { index: 0 }
    case 'last':
      return { index: count - 1 }
  }
}

/** The next (or previous) usable pane after the active one among the shown panes. */
export function cyclePane(s: ViewerState, backward = false): PaneName {
  const shown = shownPanes(s.split).filter((n) => isUsable(s.panes[n]) || n === s.activePane)
  if (shown.length <= 1) return s.activePane
  const i = shown.indexOf(s.activePane)
  const k = (i + (backward ? shown.length - 1 : 1)) % shown.length
  return shown[k]
}

/** The panes showing this file. */
export const panesShowing = (s: ViewerState, fileId: number): PaneName[] => PANE_NAMES.filter((n) => s.panes[n].fileId === fileId)
