// Dragging tiles inside the window: the dragged files (the selection when the grabbed tile is
// selected, else the grabbed file) follow the pointer as a ghost of the grabbed tile; over a
// folder or album row of the album list the ghost says whether the drop moves or, with Ctrl
// (Alt on macOS), copies; the release on a row moves or copies them there. Over a collection of
// the collections tray (or its new-collection entry) the ghost says Add and the release adds the
// files to it; over the collapsed tray the tray opens. Brought within 16 px of the window's edge,
// the drag leaves the window and becomes a system drag of the files.
import type { AFile } from '../sources'
import type { Destination } from './transfers'
import type { DragStart } from '../tileDrag'
import { nearEdge } from './drags'
import { baseName } from '../../format/paths'

export const GHOST_MAX_PX = 200
export const GHOST_CARD_OFFSETS = [6, 12]

/** A row under the pointer that takes files: its folder path and album. */
export interface DropRow {
  folderPath: string
  albumId: number
  element: HTMLElement
}

/** The folder or album row at a point of the page, unless it refuses drops (pickers, unreachable). */
export function dropRowAt(x: number, y: number, doc: Document = document): DropRow | null {
  const el = doc.elementFromPoint(x, y)?.closest<HTMLElement>('[data-folder-path][data-album-id]')
  if (!el) return null
  const albumId = Number(el.dataset.albumId)
  const folderPath = el.dataset.folderPath ?? ''
  return folderPath && albumId > 0 ? { folderPath, albumId, element: el } : null
}

/** A collection under the pointer, or the tray's entry that makes a new one. */
export interface CollectionTarget {
  target: number | 'new'
  element: HTMLElement
}

/** The collection row or new-collection entry at a point of the page. */
export function collectionAt(x: number, y: number, doc: Document = document): CollectionTarget | null {
  const el = doc.elementFromPoint(x, y)?.closest<HTMLElement>('[data-collection-id], [data-collection-new]')
  if (!el) return null
  if (el.dataset.collectionNew !== undefined) return { target: 'new', element: el }
  const id = Number(el.dataset.collectionId)
  return Number.isInteger(id) && id > 0 ? { target: id, element: el } : null
}

/** The collections tray at a point of the page when it is collapsed to its title bar. */
function collapsedTrayAt(x: number, y: number, doc: Document): boolean {
  const tray = doc.elementFromPoint(x, y)?.closest<HTMLElement>('[data-testid="collection-tray"]')
  return !!tray && !tray.querySelector('[data-testid="collection-tray-body"]')
}

export interface ItemDragDeps {
  fileAt: (index: number) => AFile | null
  isSelected: (id: number) => boolean
  selectedIds: () => number[]
  /** The records of the given ids in that order; null when some could not be loaded. */
  loadFiles: (ids: number[]) => Promise<AFile[] | null>
  /** The grabbed tile's element, for the ghost's picture and the system drag's icon. */
  tileElement: (index: number) => HTMLElement | null
  /** The dimmed tiles; null ends the dimming. */
  setDragged: (ids: ReadonlySet<number> | null) => void
  /** The grid forgets its press: the drag went out of the window. */
  cancelPointerDrag: () => void
  /** The folder id of a folder in an album; null when it cannot be had. */
  folderId: (albumId: number, folderPath: string) => Promise<number | null>
  drop: (files: AFile[], dest: Destination, copy: boolean) => Promise<unknown>
  /** Adds the files to the collection the target shows (a new one for the new-collection entry). */
  dropOnCollection: (target: CollectionTarget, fileIds: number[]) => unknown
  /** Opens the collapsed collections tray. */
  expandCollections: () => void
  /** Starts the system drag of the files with the grabbed tile's picture; answers whether it ran. */
  dragOut: (files: AFile[], image: HTMLImageElement | null) => Promise<boolean>
  /** A system drag runs (ours, or one the back end reports). */
  systemDragRunning: () => boolean
  emit: (event: string, payload?: unknown) => void
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
  isMac: () => boolean
  viewport?: () => { width: number; height: number }
}

/** The ghost: the grabbed tile's picture, two stacked cards and a count for several files. */
function buildGhost(image: HTMLImageElement | null, count: number, doc: Document): { root: HTMLElement; label: HTMLElement; w: number; h: number } {
  const nw = image?.naturalWidth || 0
  const nh = image?.naturalHeight || 0
  const scale = nw > 0 && nh > 0 ? Math.min(1, GHOST_MAX_PX / Math.max(nw, nh)) : 1
  const w = nw > 0 ? Math.round(nw * scale) : 96
  const h = nh > 0 ? Math.round(nh * scale) : 96
  const root = doc.createElement('div')
  root.dataset.testid = 'drag-ghost'
  Object.assign(root.style, { position: 'fixed', left: '0', top: '0', zIndex: '1000', pointerEvents: 'none', width: `${w}px`, height: `${h}px` })
  const card = (offset: number) => {
    const c = doc.createElement('div')
    Object.assign(c.style, {
      position: 'absolute', left: `${offset}px`, top: `${offset}px`, width: `${w}px`, height: `${h}px`, borderRadius: '6px',
      background: 'var(--color-base-300, #ccc)', border: '1px solid rgb(0 0 0 / 0.25)', boxShadow: '0 2px 6px rgb(0 0 0 / 0.3)',
    })
    return c
  }
  if (count > 1) for (const o of [...GHOST_CARD_OFFSETS].reverse()) root.appendChild(card(o))
  const face = card(0)
  face.style.overflow = 'hidden'
  face.style.opacity = '0.9'
  if (image && nw > 0) {
    const img = doc.createElement('img')
    img.src = image.currentSrc || image.src
    Object.assign(img.style, { width: '100%', height: '100%', objectFit: 'cover' })
    face.appendChild(img)
  }
  root.appendChild(face)
  if (count > 1) {
    const badge = doc.createElement('span')
    badge.dataset.testid = 'drag-ghost-count'
    badge.textContent = count.toLocaleString()
    Object.assign(badge.style, {
      position: 'absolute', right: '-8px', top: '-8px', minWidth: '22px', padding: '0 6px', borderRadius: '11px', lineHeight: '22px',
      textAlign: 'center', fontSize: '12px', color: '#fff', background: 'var(--color-primary, #2563eb)',
    })
    root.appendChild(badge)
  }
  const label = doc.createElement('span')
  label.dataset.testid = 'drag-ghost-label'
  Object.assign(label.style, {
    position: 'absolute', left: '50%', bottom: '-26px', transform: 'translateX(-50%)', padding: '2px 8px', borderRadius: '4px',
    fontSize: '12px', whiteSpace: 'nowrap', color: '#fff', background: 'rgb(0 0 0 / 0.7)', display: 'none',
  })
  root.appendChild(label)
  return { root, label, w, h }
}

export function createItemDrag(d: ItemDragDeps, doc: Document = document) {
  interface Drag {
    ids: number[]
    image: HTMLImageElement | null
    ghost: ReturnType<typeof buildGhost>
    hx: number
    hy: number
    row: DropRow | null
    collection: CollectionTarget | null
    copy: boolean
  }
  let drag: Drag | null = null
  const viewport = d.viewport ?? (() => ({ width: window.innerWidth, height: window.innerHeight }))
  const copyKey = (e: { ctrlKey: boolean; altKey: boolean }) => (d.isMac() ? e.altKey : e.ctrlKey)

  function mark(element: HTMLElement | null) {
    const was = drag?.row?.element ?? drag?.collection?.element
    if (was && was !== element) {
      was.style.outline = ''
      delete was.dataset.dropHover
    }
    if (element) {
      element.style.outline = '2px solid var(--color-primary, #2563eb)'
      element.dataset.dropHover = 'true'
    }
  }

  function follow(e: PointerEvent | KeyboardEvent, x: number, y: number) {
    if (!drag) return
    const g = drag.ghost
    g.root.style.transform = `translate(${Math.round(x - drag.hx * g.w)}px, ${Math.round(y - drag.hy * g.h)}px)`
    const row = dropRowAt(x, y, doc)
    const collection = row ? null : collectionAt(x, y, doc)
    if (!row && !collection && collapsedTrayAt(x, y, doc)) d.expandCollections()
    mark(row?.element ?? collection?.element ?? null)
    drag.row = row
    drag.collection = collection
    drag.copy = copyKey(e)
    g.label.style.display = row || collection ? '' : 'none'
    g.label.textContent = collection ? d.t('collection.drop_action')
      : row ? d.t(drag.copy ? 'info_panel.drag_action.copy' : 'info_panel.drag_action.move') : ''
  }

  let last = { x: 0, y: 0 }
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      d.cancelPointerDrag()
      finish()
    } else if (e.key === 'Control' || e.key === 'Alt') follow(e, last.x, last.y)
  }

  function start(s: DragStart) {
    if (drag || d.systemDragRunning()) return d.cancelPointerDrag()
    const grabbed = d.fileAt(s.index)
    if (!grabbed) return d.cancelPointerDrag()
    const ids = d.isSelected(grabbed.id) ? d.selectedIds() : [grabbed.id]
    if (ids.length === 0) return d.cancelPointerDrag()
    const image = d.tileElement(s.index)?.querySelector<HTMLImageElement>('img[data-testid="tile-image"]') ?? null
    const ghost = buildGhost(image, ids.length, doc)
    doc.body.appendChild(ghost.root)
    drag = { ids, image, ghost, hx: s.hotspotXRatio, hy: s.hotspotYRatio, row: null, collection: null, copy: false }
    d.setDragged(new Set(ids))
    d.emit('content-items-drag-state', { dragging: true })
    window.addEventListener('keydown', onKey, true)
    window.addEventListener('keyup', onKey, true)
    move(s.event)
  }

  function finish(): Drag | null {
    const was = drag
    if (!was) return null
    mark(null)
    was.ghost.root.remove()
    drag = null
    window.removeEventListener('keydown', onKey, true)
    window.removeEventListener('keyup', onKey, true)
    d.setDragged(null)
    d.emit('content-items-drag-state', { dragging: false })
    return was
  }

  function move(e: PointerEvent) {
    if (!drag) return
    last = { x: e.clientX, y: e.clientY }
    const { width, height } = viewport()
    if (nearEdge(e.clientX, e.clientY, width, height)) {
      // The drag leaves the window: the grid forgets its press and the system takes over.
      d.cancelPointerDrag()
      const was = finish()!
      void leave(was)
      return
    }
    follow(e, e.clientX, e.clientY)
  }

  async function files(ids: number[]): Promise<AFile[] | null> {
    const files = await d.loadFiles(ids)
    if (files === null) d.toast(d.t('info_panel.selection_load_failed'), 'warning')
    return files
  }

  async function leave(was: Drag) {
    const list = await files(was.ids)
    if (list && list.length > 0) await d.dragOut(list, was.image)
  }

  async function end(e: PointerEvent) {
    if (!drag) return
    follow(e, e.clientX, e.clientY)
    const was = finish()!
    if (was.collection) return void (await d.dropOnCollection(was.collection, was.ids))
    const row = was.row
    if (!row) return
    const list = await files(was.ids)
    if (!list || list.length === 0) return
    const folderId = await d.folderId(row.albumId, row.folderPath)
    if (folderId === null) {
      const source = list.length === 1 ? String(list[0].name ?? '') : d.t('toolbar.filter.select_count', { count: list.length.toLocaleString() })
      return d.toast(d.t(was.copy ? 'msgbox.copy_to_folder.error' : 'msgbox.move_to_folder.error', { source, dest: baseName(row.folderPath) }), 'error')
    }
    await d.drop(list, { folderPath: row.folderPath, folderId, albumId: row.albumId }, was.copy)
  }

  return { start, move, end, cancel: () => void finish(), dragging: () => drag !== null }
}
export type ItemDrag = ReturnType<typeof createItemDrag>
