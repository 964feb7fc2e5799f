// A list's reorder mode: while `on` is true the rows of `list` can be dragged by their handle,
// and a drop at another place reports the move. A pointer press outside the rows ends the mode.
import { nextTick, onBeforeUnmount, onMounted, watch, type Ref } from 'vue'
import Sortable from 'sortablejs'

export interface DragReorder {
  /** The row elements' class and their handle's class. */
  draggable: string
  handle: string
  /** Where a press keeps the mode on (a selector the pressed element lies within). */
  area: string
  /** Pointer events in place of the webview's drag and drop (which WebKitGTK starts late). */
  forceFallback?: boolean
  onMove(from: number, to: number): void
}

export function useDragReorder(on: Ref<boolean>, list: Ref<HTMLElement | null>, o: DragReorder) {
  let sortable: Sortable | null = null
  watch(on, async (now) => {
    sortable?.destroy()
    sortable = null
    if (!now) return
    await nextTick()
    if (!list.value) return
    sortable = Sortable.create(list.value, {
      handle: o.handle,
      draggable: o.draggable,
      animation: 120,
      forceFallback: o.forceFallback ?? false,
      onEnd: (ev) => {
        if (ev.oldIndex === undefined || ev.newIndex === undefined || ev.oldIndex === ev.newIndex) return
        o.onMove(ev.oldIndex, ev.newIndex)
      },
    })
  })
  function endOnOutsidePress(e: PointerEvent) {
    if (on.value && !(e.target as Element | null)?.closest?.(o.area)) on.value = false
  }
  onMounted(() => window.addEventListener('pointerdown', endOnOutsidePress, true))
  onBeforeUnmount(() => {
    sortable?.destroy()
    window.removeEventListener('pointerdown', endOnOutsidePress, true)
  })
}
