// Starting a drag from a grid tile. A left press on a tile (not by touch, not on a button, an
// input or a link, not on an empty slot) is remembered with the grab point as fractions of the
// tile; only a move of 6 px or more makes it a drag, so a click that wobbles stays a click. Once
// started, every move is passed on and the release ends it. The grid then swallows the click
// that the release would otherwise give the tile.

export const DRAG_START_PX = 6

export interface DragStart {
  event: PointerEvent
  index: number
  /** Where the tile was grabbed, 0 at its left (top) edge and 1 at its right (bottom) edge. */
  hotspotXRatio: number
  hotspotYRatio: number
}

export interface TileDragHandlers {
  start: (s: DragStart) => void
  move: (e: PointerEvent) => void
  end: (e: PointerEvent) => void
}

/** Elements inside a tile that take a press for themselves. */
const OWN_PRESS = 'button, input, select, textarea, a, [role="button"]'

/** The tile a press landed on, with its index; null for an empty slot or a control inside it. */
export function pressedTile(target: EventTarget | null): { element: HTMLElement; index: number } | null {
  const el = target instanceof Element ? target : null
  if (!el || el.closest(OWN_PRESS)) return null
  const tile = el.closest<HTMLElement>('[data-testid="tile"][data-index]')
  if (!tile) return null
  const index = Number(tile.dataset.index)
  return Number.isInteger(index) && index >= 0 ? { element: tile, index } : null
}

export function createTileDrag(h: TileDragHandlers, threshold = DRAG_START_PX) {
  let pressed: { x: number; y: number; index: number; fx: number; fy: number; pointerId: number } | null = null
  let dragging = false
  let swallowClick = false

  /** A pointer went down in the grid; answers whether it may become a drag. */
  function press(e: PointerEvent): boolean {
    pressed = null
    dragging = false
    if (e.button !== 0 || e.pointerType === 'touch') return false
    const tile = pressedTile(e.target)
    if (!tile) return false
    const r = tile.element.getBoundingClientRect()
    const frac = (v: number, from: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, (v - from) / size)) : 0.5)
    pressed = { x: e.clientX, y: e.clientY, index: tile.index, fx: frac(e.clientX, r.left, r.width), fy: frac(e.clientY, r.top, r.height), pointerId: e.pointerId }
    return true
  }

  function move(e: PointerEvent) {
    if (!pressed || e.pointerId !== pressed.pointerId) return
    if (dragging) return h.move(e)
    // The button went up outside the page: no release reached us.
    if ((e.buttons & 1) === 0) {
      pressed = null
      return
    }
    if (Math.hypot(e.clientX - pressed.x, e.clientY - pressed.y) < threshold) return
    dragging = true
    h.start({ event: e, index: pressed.index, hotspotXRatio: pressed.fx, hotspotYRatio: pressed.fy })
  }

  function release(e: PointerEvent) {
    if (!pressed || e.pointerId !== pressed.pointerId) return
    const was = dragging
    pressed = null
    dragging = false
    if (!was) return
    swallowClick = true
    // The click, when one comes, follows the release at once; later clicks are the user's.
    setTimeout(() => (swallowClick = false), 0)
    h.end(e)
  }

  /** Forgets the press or the drag without an end event (the drag left the window). */
  function cancel() {
    if (dragging) swallowClick = true
    pressed = null
    dragging = false
    setTimeout(() => (swallowClick = false), 0)
  }

  /** A click arrived: answers whether it is the tail of a drag and must be dropped. */
  function takeClick(): boolean {
    const s = swallowClick
    swallowClick = false
    return s
  }

  return { press, move, release, cancel, takeClick, dragging: () => dragging, pressed: () => pressed !== null }
}
export type TileDrag = ReturnType<typeof createTileDrag>
