// A tile drag as a list view takes it: the press on the view, the moves and the release on the
// window (the pointer may leave the view, onto the album list or to the window's edge, while the
// button is held), and the click that the release would give the tile swallowed.
import { onBeforeUnmount } from 'vue'
import { createTileDrag, type TileDragHandlers } from './tileDrag'

export function usePointerTileDrag(h: TileDragHandlers) {
  const drag = createTileDrag(h)
  function onPointerMove(e: PointerEvent) {
    drag.move(e)
    if (!drag.pressed()) stopFollowing()
  }
  function onPointerUp(e: PointerEvent) {
    drag.release(e)
    stopFollowing()
  }
  function stopFollowing() {
    window.removeEventListener('pointermove', onPointerMove)
    window.removeEventListener('pointerup', onPointerUp)
    window.removeEventListener('pointercancel', onPointerUp)
  }
  function onPointerDown(e: PointerEvent) {
    if (!drag.press(e)) return
    window.addEventListener('pointermove', onPointerMove)
    window.addEventListener('pointerup', onPointerUp)
    window.addEventListener('pointercancel', onPointerUp)
  }
  /** The release that ended a drag also clicks the tile under it; that click is not the user's. */
  function onClickCapture(e: MouseEvent) {
    if (drag.takeClick()) {
      e.stopPropagation()
      e.preventDefault()
    }
  }
  function cancel() {
    drag.cancel()
    stopFollowing()
  }
  onBeforeUnmount(stopFollowing)
  return { onPointerDown, onClickCapture, cancel }
}
