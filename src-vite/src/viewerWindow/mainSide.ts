// The main window's side of the viewer window. The main window owns the list: it opens the viewer
// on the focused file (or on a compare list of its own), answers the viewer's requests for the
// file at a position, merges the changes the viewer reports into its records, and tells the viewer
// what changed here (focus, deletions, marks).
import { onBeforeUnmount, onMounted, watch } from 'vue'
import { emit as emitEvent, emitTo, listen, windows, type UnlistenFn } from '../host'
import { isViewerOpen, markViewerClosed, openImageViewer } from '../windows/open'
import { FILE_KIND_IMAGE, FILE_KIND_RAW } from '../media/urls'
import { call } from '../ipc/call'
import type { AFile } from '../content/sources'
import type { PaneName } from './panes'
import { fileOfRow, rowOfFile } from './fileIndex'

export const VIEWER = 'imageviewer'

export interface ViewerMainDeps {
  focused: () => number
  count: () => number
  fileAt: (i: number) => AFile | null
  /** Loads the page that holds slot i when it is not loaded yet; answers the file there. */
  load: (i: number) => Promise<AFile | null>
  setFocus: (i: number) => void
  /** The selected files (loaded as needed), for compare. */
  selectedFiles: () => Promise<AFile[]>
  /** The record changed in a way the grid draws (a mark), or its shape changed (layout). */
  changed: (layoutToo: boolean) => void
  /** Every loaded record of this file id. */
  recordsOf: (fileId: number) => AFile[]
  /** Whether a file with this id is still in the list (loaded slots only). */
  listed: (fileId: number) => boolean
  /**
   * The rows of a grouped list's headers, ascending; null for a flat list. The other members
   * count rows; the viewer is told and asks for places among the files.
   */
  headerRows?: () => readonly number[] | null
}

const isPicture = (f: AFile | null | undefined) => !!f && (f.file_type === FILE_KIND_IMAGE || f.file_type === FILE_KIND_RAW)
/** The next file's path for preloading: only a loaded still picture is worth decoding ahead. */
const nextPathOf = (f: AFile | null | undefined) => (f && f.file_type === FILE_KIND_IMAGE ? String(f.file_path ?? '') : '')
const aspect = (f: AFile) => {
  const w = Number(f.width) || 0
  const h = Number(f.height) || 0
  if (w <= 0 || h <= 0) return 0
  const turned = Math.abs(Math.round((Number(f.rotate) || 0) / 90)) % 2 === 1
  return turned ? h / w : w / h
}

/** The list's members with places among its files in place of its rows. */
function byFile(d: ViewerMainDeps): ViewerMainDeps {
  if (!d.headerRows) return d
  const headers = d.headerRows
  return {
    ...d,
    focused: () => fileOfRow(headers(), d.focused()),
    count: () => d.count() - (headers()?.length ?? 0),
    fileAt: (k) => d.fileAt(rowOfFile(headers(), k)),
    load: (k) => d.load(rowOfFile(headers(), k)),
    setFocus: (k) => d.setFocus(rowOfFile(headers(), k)),
  }
}

export function createViewerMain(rows: ViewerMainDeps) {
  const d = byFile(rows)
  /** The compare list while the viewer compares; null in normal mode. */
  let compare: AFile[] | null = null
  /** What each pane was last sent, to tell the viewer which of them were deleted. */
  const sent: Partial<Record<PaneName, number>> = {}
  let lastLeft = { id: 0, index: -1 }

  const listCount = () => (compare ? compare.length : d.count())
  const at = (i: number) => (compare ? compare[i] ?? null : d.fileAt(i))

  async function send(pane: PaneName, index: number, f: AFile | null, extra: Record<string, unknown> = {}) {
    const ok = !!f && index >= 0
    sent[pane] = ok ? f!.id : 0
    if (pane === 'left') lastLeft = { id: ok ? f!.id : 0, index: ok ? index : -1 }
    await emitTo(VIEWER, 'update-img', {
      fileId: ok ? f!.id : 0, fileIndex: ok ? index : -1, fileCount: listCount(), nextFilePath: ok ? nextPathOf(at(index + 1)) : '', pane,
      compareMode: !!compare, compareFileCount: compare ? compare.length : 0,
      // The records held here: the viewer draws the file before it reads the record again, and
      // steps onto the next one before it asks.
      file: ok ? f : null, nextFile: ok ? at(index + 1) : null, ...extra,
    }).catch((e) => console.error('Failed to update the viewer:', e))
  }

  async function show() {
    await windows.show(VIEWER).catch(() => undefined)
    await windows.setFocus(VIEWER).catch(() => undefined)
  }

  /** "open": the focused file in the viewer, a new window when there is none. */
  async function open(): Promise<void> {
    const i = d.focused()
    const f = d.fileAt(i)
    if (!f) return
    compare = null
    if (await windows.exists(VIEWER).catch(() => false)) {
      await send('left', i, f, { resetSplit: true, forceSplitCount: 0 })
      return show()
    }
    sent.left = f.id
    lastLeft = { id: f.id, index: i }
    await openImageViewer({
      fileId: f.id, fileIndex: i, fileCount: d.count(), rightFileId: 0, rightFileIndex: -1, forceSplitCount: 0, compareFileCount: 0,
      compareMode: 0, nextFilePath: nextPathOf(d.fileAt(i + 1)), rightNextFilePath: '',
    }, { newWindow: true, knownClosed: true })
  }

  /** "compare-selected-images": the selected pictures side by side, two panes for two, else four. */
  async function compareSelected(): Promise<boolean> {
    return compareFiles(await d.selectedFiles())
  }

  /** The pictures among `list` (images and RAW files) side by side, when there are two or more. */
  async function compareFiles(list: AFile[]): Promise<boolean> {
    const files = list.filter(isPicture)
    if (files.length < 2) return false
    compare = files
    const split = files.length === 2 ? 2 : 4
    if (await windows.exists(VIEWER).catch(() => false)) {
      const panes: PaneName[] = split === 2 ? ['left', 'right'] : ['left', 'right', 'bottomLeft', 'bottomRight']
      for (const [k, pane] of panes.entries()) {
        await send(pane, files[k] ? k : -1, files[k] ?? null, k === 0 ? { resetSplit: true, forceSplitCount: split } : { forceSplitCount: split })
      }
      await show()
      return true
    }
    sent.left = files[0].id
    sent.right = files[1].id
    lastLeft = { id: files[0].id, index: 0 }
    await openImageViewer({
      fileId: files[0].id, fileIndex: 0, fileCount: files.length, rightFileId: files[1].id, rightFileIndex: 1, forceSplitCount: split,
      compareFileCount: files.length, compareMode: 1, nextFilePath: nextPathOf(files[1]), rightNextFilePath: nextPathOf(files[2]),
    }, { newWindow: true, knownClosed: true })
    return true
  }

  /** The viewer asks for the file at a position of the list. */
  async function fileAtIndex(index: number, pane: PaneName) {
    const n = listCount()
    if (n === 0 || index < 0 || index >= n) return send(pane, -1, null)
    let f = at(index)
    if (!f && !compare) f = await d.load(index)
    if (pane === 'left' && !compare && f) d.setFocus(index)
    await send(pane, index, f)
  }

  /** The viewer changed a record: merged here, and the grid redrawn (laid out again for a new shape). */
  function merge(fileId: number, changes: Record<string, unknown>) {
    const records = new Set([...d.recordsOf(fileId), ...(compare ?? []).filter((f) => f.id === fileId)])
    let layout = false
    for (const f of records) {
      const before = aspect(f)
      Object.assign(f, changes)
      if (aspect(f) !== before) layout = true
    }
    d.changed(layout)
    if ('culling_flag' in changes) void emitEvent('culling-status-updated', { fileIds: [fileId], cullingFlag: changes.culling_flag }).catch(() => undefined)
  }

  async function onMessage(m: { message?: string; index?: number; pane?: string; fileId?: number; changes?: Record<string, unknown> } | null) {
    if (!m) return
    if (m.message === 'request-file-at-index') return fileAtIndex(Number(m.index), (['left', 'right', 'bottomLeft', 'bottomRight'].includes(String(m.pane)) ? m.pane : 'left') as PaneName)
    if (m.message === 'update-file-meta' && typeof m.fileId === 'number' && m.changes) return merge(m.fileId, m.changes)
    if (m.message === 'close') {
      compare = null
      markViewerClosed()
    }
  }

  /** The focus moved in the main window: an open viewer in normal mode follows with its left pane. */
  function focusChanged() {
    if (!isViewerOpen() || compare) return
    const i = d.focused()
    const f = d.fileAt(i)
    if (!f || (lastLeft.id === f.id && lastLeft.index === i)) return
    void send('left', i, f)
  }

  /**
   * Files went away (the list was read again after a delete): the viewer learns the new counts and
   * which of the files it shows are gone. Compare mode drops the deleted files from its list.
   */
  async function listShrank(knownIds: number[] = []) {
    if (!isViewerOpen()) return
    const gone = new Set(knownIds)
    for (const id of Object.values(sent)) if (id && id > 0 && !d.listed(id)) gone.add(id)
    let compareFileCount: number | undefined
    if (compare) {
      const still = await Promise.all(compare.map((f) => (gone.has(f.id) ? false : call<boolean>('check_file_exists', { filePath: f.file_path }).catch(() => true))))
      compare = compare.filter((f, k) => still[k] !== false && !gone.has(f.id))
      compareFileCount = compare.length
    }
    await emitTo(VIEWER, 'files-deleted', { fileIds: [...gone], fileCount: compare ? compare.length : d.count(), compareFileCount })
      .catch((e) => console.error('Failed to tell the viewer of deleted files:', e))
  }

  /** A mark made here reaches the viewer's panes showing the file. */
  function markedHere(fileId: number, changes: Record<string, unknown>) {
    if (!isViewerOpen()) return
    void emitTo(VIEWER, 'message-from-content', { message: 'update-file-meta', fileId, changes }).catch(() => undefined)
  }

  return { open, compareSelected, compareFiles, fileAtIndex, onMessage, focusChanged, listShrank, markedHere, merge, comparing: () => compare !== null }
}

export type ViewerMain = ReturnType<typeof createViewerMain>

/** The content view's wiring: its events, its focus and its list. */
export function useViewerWindowMain(d: ViewerMainDeps & {
  /** The list is loaded (false while a reload reads it). */
  ready: () => boolean
  viewerConfig: (c: Record<string, unknown>) => void
}) {
  const main = createViewerMain(d)
  const unlisten: UnlistenFn[] = []
  let deleted: { ids: number[]; timer: ReturnType<typeof setTimeout> } | null = null
  const settle = () => {
    if (!deleted) return
    clearTimeout(deleted.timer)
    const ids = deleted.ids
    deleted = null
    void main.listShrank(ids)
  }
  // While a delete is read back the focus moves with the reload: the viewer is told of the
  // delete instead, and asks for the file now at its place.
  watch(d.focused, () => !deleted && main.focusChanged())
  // The list is read again after a delete: the viewer hears of it once the new list is in and
  // the reload has put the focus back.
  watch(() => [d.count(), d.ready()], () => {
    if (!deleted || !d.ready()) return
    clearTimeout(deleted.timer)
    deleted.timer = setTimeout(settle, 50)
  })
  onMounted(async () => {
    const follow = async <T,>(event: string, fn: (p: T) => void) => {
      try {
        unlisten.push(await listen<T>(event, (e) => fn(e.payload)))
      } catch (e) {
        console.error(`Failed to follow ${event}:`, e)
      }
    }
    await follow<any>('message-from-image-viewer', (m) => void main.onMessage(m))
    await follow<Record<string, unknown>>('image-viewer-config-changed', (c) => c && typeof c === 'object' && d.viewerConfig(c))
    await follow<{ fileIds?: number[]; fileCount?: number } | null>('files-deleted', (p) => {
      // Our own message to the viewer carries the count: it is not a delete of this list.
      if (!isViewerOpen() || (p && typeof p.fileCount === 'number')) return
      const ids = Array.isArray(p?.fileIds) ? p!.fileIds.filter((x): x is number => typeof x === 'number') : []
      if (deleted) {
        deleted.ids.push(...ids)
        return
      }
      // A delete that changes no count (the list was reloaded at once) settles after a while.
      deleted = { ids, timer: setTimeout(settle, 1500) }
    })
  })
  onBeforeUnmount(() => {
    for (const u of unlisten) u()
    if (deleted) clearTimeout(deleted.timer)
  })
  /** "open" (at a slot, when given) and "compare-selected-images"; answers whether the action was one of these. */
  function run(action: string, index?: number): boolean {
    if (action === 'open') {
      if (index !== undefined && index >= 0) d.setFocus(index)
      void main.open()
      return true
    }
    if (action === 'compare-selected-images') {
      void main.compareSelected()
      return true
    }
    return false
  }
  return { ...main, run }
}
