// What the pane's rows need beside their sets: the location line of each file (its folder as a
// breadcrumb under its album, each album read once), the window of set rows kept in the page
// while a long list scrolls, and the splitter between the set list and the active set's items.
import { computed, ref } from 'vue'
import { breadcrumb, breadcrumbText } from '../format/paths'
import { followPointer } from '../util/pointerDrag'

interface AlbumRecord {
  id: number
  name: string
  path: string
}

const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, '')

/**
 * The breadcrumbs of the files' folders. `get_album` goes out once per album for the pane's
 * life (a failure is not asked again: the row keeps its plain folder); `version` grows when an
 * album came in, so the rows that read `text` draw again.
 */
export function createAlbumCrumbs(invoke: (cmd: string, args: Record<string, unknown>) => Promise<any>) {
  const albums = new Map<number, AlbumRecord | null | Promise<void>>()
  const version = ref(0)

  function want(albumId: number) {
    if (!(albumId > 0) || albums.has(albumId)) return
    albums.set(albumId, invoke('get_album', { albumId })
      .then((a) => void albums.set(albumId, a && typeof a.path === 'string' ? (a as AlbumRecord) : null))
      .catch(() => void albums.set(albumId, null))
      .finally(() => version.value++))
  }

  return {
    version,
    /** Asks for the albums of these files that were not asked for yet. */
    load(files: (Record<string, any> | null | undefined)[]) {
      for (const f of files) if (f) want(Number(f.album_id))
    },
    /** "Album > folder > sub" for the file's folder, its folder path until the album is in. */
    text(file: Record<string, any> | null | undefined): string {
      void version.value
      if (!file?.file_path) return ''
      const folder = folderOf(String(file.file_path))
      const a = albums.get(Number(file.album_id))
      if (!a || a instanceof Promise) return folder
      return breadcrumbText(breadcrumb(a.name, a.path, folder))
    },
  }
}

/** At most this many set rows are in the page at once, however far the list is scrolled. */
export const MAX_ROWS_IN_PAGE = 200

/** The window moves by whole steps of this many rows, so that a scroll redraws it now and then. */
const WINDOW_STEP = 10

/**
 * The rows [start, end) of a list of `count` rows of `rowHeight` pixels to put in the page when
 * it is scrolled to `scrollTop` in a viewport of `height`: those on screen and up to a screen
 * more on either side, never more than MAX_ROWS_IN_PAGE. Every row of the window is drawn again
 * when it moves, so it is kept small and moved in steps.
 */
export function rowWindow(scrollTop: number, height: number, rowHeight: number, count: number): { start: number; end: number } {
  const onScreen = Math.max(1, Math.ceil(height / rowHeight) + 1)
  const spare = Math.max(0, Math.min(onScreen, Math.floor((MAX_ROWS_IN_PAGE - onScreen - WINDOW_STEP) / 2)))
  const size = Math.min(MAX_ROWS_IN_PAGE, onScreen + 2 * spare + WINDOW_STEP)
  const first = Math.max(0, Math.floor(scrollTop / rowHeight))
  const stepped = Math.floor(Math.max(0, first - spare) / WINDOW_STEP) * WINDOW_STEP
  const start = Math.max(0, Math.min(stepped, count - size))
  return { start, end: Math.min(count, start + size) }
}

/** The window of a scrolled list: feed it the list element on every scroll. */
export function useRowWindow(count: () => number, rowHeight: number) {
  const top = ref(0)
  const height = ref(600)
  const range = computed(() => rowWindow(top.value, height.value, rowHeight, count()))
  return {
    range,
    scrolled(el: HTMLElement) {
      top.value = el.scrollTop
      if (el.clientHeight > 0) height.value = el.clientHeight
    },
  }
}

/** A row's date: the creation time under a "created" date rule, else the modification time. */
export function rowDate(file: Record<string, any> | null | undefined, preferredDate: unknown): string {
  const created = String(preferredDate ?? '').startsWith('created')
  const v = Number(created ? file?.created_at : file?.modified_at)
  return v > 0 ? new Date(v * 1000).toLocaleString() : ''
}

/** The set list's share of the pane, in percent, while the splitter is dragged. */
export const SPLIT_MIN = 20
export const SPLIT_MAX = 80
export const clampSplit = (percent: number) =>
  Math.round(Math.max(SPLIT_MIN, Math.min(SPLIT_MAX, Number.isFinite(percent) ? percent : 50)))

/**
 * Drags the splitter of `box` (the element holding the list and the items): the pointer's height
 * in the box becomes the list's share, kept between 20 and 80 %. Answers the function that ends
 * the drag early (on unmount).
 */
export function dragSplit(e: PointerEvent, box: HTMLElement, set: (percent: number) => void): () => void {
  e.preventDefault()
  const rect = box.getBoundingClientRect()
  return followPointer((m) => {
    if (rect.height > 0) set(clampSplit(((m.clientY - rect.top) / rect.height) * 100))
  })
}
