// @vitest-environment happy-dom
// Dragging tiles: when a press becomes a drag, and what the drag does with the files: a ghost
// over the album list's rows, a move or (with Ctrl) a copy dropped on a row, and the system drag
// once the pointer reaches the window's edge.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createTileDrag, type DragStart } from '../src/content/tileDrag'
import { createItemDrag, dropRowAt, type ItemDragDeps } from '../src/content/actions/itemDrag'
import { t } from '../src/i18n'
import { file } from './contentFixture'
import type { AFile } from '../src/content/sources'

afterEach(() => {
  document.body.innerHTML = ''
})

/** A tile at (100, 100) of 200 × 100 px, with a button inside, as the grid draws it. */
function tile(testid = 'tile') {
  const el = document.createElement('div')
  el.dataset.testid = testid
  el.dataset.index = '3'
  el.innerHTML = '<img data-testid="tile-image"><button>x</button>'
  el.getBoundingClientRect = () => ({ left: 100, top: 100, width: 200, height: 100, right: 300, bottom: 200, x: 100, y: 100, toJSON: () => null }) as DOMRect
  document.body.appendChild(el)
  return el
}
const pointer = (type: string, x: number, y: number, extra: Partial<PointerEventInit> & { target?: Element } = {}) => {
  const e = new PointerEvent(type, { clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1, pointerType: 'mouse', ...extra })
  if (extra.target) Object.defineProperty(e, 'target', { value: extra.target })
  return e
}

describe('a press on a tile becomes a drag', () => {
  it.each([
    ['5 px is still a click', 'tile', 'img', 5, null],
    ['6 px starts the drag with the grab point as fractions of the tile', 'tile', 'img', 6, { index: 3, hotspotXRatio: 0.25, hotspotYRatio: 0.5 }],
    ['a press on a button inside the tile never drags', 'tile', 'button', 40, null],
    ['an empty slot never drags', 'tile-placeholder', 'img', 40, null],
  ])('%s', (_, testid, on, dx, expected) => {
    const el = tile(testid)
    const started: DragStart[] = []
    const moves: PointerEvent[] = []
    const d = createTileDrag({ start: (s) => started.push(s), move: (e) => moves.push(e), end: () => undefined })
    d.press(pointer('pointerdown', 150, 150, { target: el.querySelector(on)! }))
    d.move(pointer('pointermove', 150 + dx * 0.6, 150 + dx * 0.8))
    if (expected === null) return expect(started).toEqual([])
    expect(started).toHaveLength(1)
    expect(started[0]).toMatchObject(expected)
    d.move(pointer('pointermove', 200, 200))
    expect(moves).toHaveLength(1)
  })

  it('a touch or another button does not drag, and the click after a drag is swallowed once', () => {
    const el = tile()
    const img = el.querySelector('img')!
    const started: DragStart[] = []
    let ended = 0
    const d = createTileDrag({ start: (s) => started.push(s), move: () => undefined, end: () => ended++ })
    expect(d.press(pointer('pointerdown', 150, 150, { target: img, pointerType: 'touch' }))).toBe(false)
    expect(d.press(pointer('pointerdown', 150, 150, { target: img, button: 2 }))).toBe(false)
    expect(d.press(pointer('pointerdown', 150, 150, { target: img }))).toBe(true)
    d.release(pointer('pointerup', 152, 150))
    expect(d.takeClick()).toBe(false)
    d.press(pointer('pointerdown', 150, 150, { target: img }))
    d.move(pointer('pointermove', 170, 150))
    d.release(pointer('pointerup', 170, 150))
    expect([started.length, ended]).toEqual([1, 1])
    expect(d.takeClick()).toBe(true)
    expect(d.takeClick()).toBe(false)
  })
})

describe('dragging files inside the window and out of it', () => {
  /** An album list row under the pointer wherever it is, as the folder tree draws one. */
  function row(path = '/lib/A/sub', albumId = '4') {
    const r = document.createElement('div')
    r.dataset.folderPath = path
    r.dataset.albumId = albumId
    r.innerHTML = '<span>sub</span>'
    document.body.appendChild(r)
    return r
  }
  function setup(over: Element | null, selected: number[] = [1, 2, 5]) {
    vi.spyOn(document, 'elementFromPoint').mockImplementation(() => over)
    const files = new Map<number, AFile>([1, 2, 3, 5].map((id) => [id, file(id, { file_path: `/lib/A/f${id}.jpg` })]))
    const calls = {
      drop: [] as unknown[], out: [] as unknown[], emitted: [] as unknown[], dragged: [] as (number[] | null)[], cancelled: 0,
      added: [] as unknown[], expanded: 0,
    }
    const el = tile()
    const deps: ItemDragDeps = {
      fileAt: (i) => files.get(i) ?? null,
      isSelected: (id) => selected.includes(id),
      selectedIds: () => selected,
      loadFiles: async (ids) => ids.map((id) => files.get(id)!),
      tileElement: () => el,
      setDragged: (ids) => calls.dragged.push(ids ? [...ids] : null),
      cancelPointerDrag: () => calls.cancelled++,
      folderId: async () => 77,
      drop: async (f, dest, copy) => calls.drop.push([f.map((x) => x.id), dest, copy]),
      dropOnCollection: (c, ids) => calls.added.push([c.target, ids]),
      expandCollections: () => calls.expanded++,
      dragOut: async (f) => (calls.out.push(f.map((x) => x.id)), true),
      systemDragRunning: () => false,
      emit: (e, p) => calls.emitted.push([e, p]),
      toast: () => undefined,
      t: (k, n) => t(k, n ?? {}),
      isMac: () => false,
      viewport: () => ({ width: 1000, height: 800 }),
    }
    return { drag: createItemDrag(deps), calls }
  }
  const start = (index: number, x = 200, y = 200, ctrlKey = false) =>
    ({ event: pointer('pointermove', x, y, { ctrlKey }), index, hotspotXRatio: 0.5, hotspotYRatio: 0.5 })

  it('a selected tile drags the selection onto a row: the ghost counts 3 and says Move; the drop moves', async () => {
    const r = row()
    const { drag, calls } = setup(r)
    drag.start(start(1))
    expect(document.querySelector('[data-testid="drag-ghost-count"]')?.textContent).toBe('3')
    expect(document.querySelector('[data-testid="drag-ghost-label"]')?.textContent).toBe(t('info_panel.drag_action.move'))
    expect(r.dataset.dropHover).toBe('true')
    await drag.end(pointer('pointerup', 300, 300))
    expect(calls.drop).toEqual([[[1, 2, 5], { folderPath: '/lib/A/sub', folderId: 77, albumId: 4 }, false]])
    expect(calls.dragged).toEqual([[1, 2, 5], null])
    expect(calls.emitted).toEqual([['content-items-drag-state', { dragging: true }], ['content-items-drag-state', { dragging: false }]])
    expect(document.querySelector('[data-testid="drag-ghost"]')).toBeNull()
    expect(r.dataset.dropHover).toBeUndefined()
  })

  it('an unselected tile drags itself; Ctrl copies; a release over nothing does nothing', async () => {
    const r = row()
    const { drag, calls } = setup(r)
    drag.start(start(3, 200, 200, true))
    expect(document.querySelector('[data-testid="drag-ghost-count"]')).toBeNull()
    expect(document.querySelector('[data-testid="drag-ghost-label"]')?.textContent).toBe(t('info_panel.drag_action.copy'))
    await drag.end(pointer('pointerup', 300, 300, { ctrlKey: true }))
    expect(calls.drop).toEqual([[[3], { folderPath: '/lib/A/sub', folderId: 77, albumId: 4 }, true]])
    const other = setup(document.body)
    other.drag.start(start(3))
    await other.drag.end(pointer('pointerup', 300, 300))
    expect(other.calls.drop).toEqual([])
  })

  it('rows that refuse drops (no album, pickers) are no target', () => {
    const r = row('/x', '')
    vi.spyOn(document, 'elementFromPoint').mockImplementation(() => r.firstElementChild)
    expect(dropRowAt(1, 1)).toBeNull()
    r.dataset.albumId = '2'
    expect(dropRowAt(1, 1)).toMatchObject({ folderPath: '/x', albumId: 2 })
  })

  it.each([
    ['a collection row adds the files to it', '<div data-collection-id="9"><span>Trip</span></div>', 9],
    ['the new-collection entry adds them to a new one', '<div data-collection-new>+</div>', 'new'],
  ])('%s: the ghost says Add, nothing moves', async (_, html, target) => {
    const host = document.createElement('div')
    host.innerHTML = html
    document.body.appendChild(host)
    const { drag, calls } = setup(host.firstElementChild!.firstElementChild ?? host.firstElementChild)
    drag.start(start(1, 200, 200, true))
    expect(document.querySelector('[data-testid="drag-ghost-label"]')?.textContent).toBe(t('collection.drop_action'))
    await drag.end(pointer('pointerup', 300, 300))
    expect(calls.added).toEqual([[target, [1, 2, 5]]])
    expect(calls.drop).toEqual([])
  })

  it('over the collapsed collections tray the tray opens; over the open one it stays', () => {
    const tray = document.createElement('section')
    tray.dataset.testid = 'collection-tray'
    tray.innerHTML = '<button>Collections</button>'
    document.body.appendChild(tray)
    const { drag, calls } = setup(tray.firstElementChild)
    drag.start(start(1))
    expect(calls.expanded).toBe(1)
    tray.insertAdjacentHTML('beforeend', '<div data-testid="collection-tray-body"></div>')
    drag.move(pointer('pointermove', 210, 210))
    expect(calls.expanded).toBe(1)
    expect(document.querySelector<HTMLElement>('[data-testid="drag-ghost-label"]')?.style.display).toBe('none')
  })

  it('within 16 px of the edge the drag leaves the window as a system drag of the files', async () => {
    const { drag, calls } = setup(null)
    drag.start(start(1))
    drag.move(pointer('pointermove', 500, 790))
    await vi.waitFor(() => expect(calls.out).toEqual([[1, 2, 5]]))
    expect(calls.cancelled).toBe(1)
    expect(drag.dragging()).toBe(false)
    expect(document.querySelector('[data-testid="drag-ghost"]')).toBeNull()
    await drag.end(pointer('pointerup', 500, 799))
    expect(calls.drop).toEqual([])
  })
})
