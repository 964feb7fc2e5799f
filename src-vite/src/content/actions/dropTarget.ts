// The content view as a drop target for files from outside the window: an overlay while they are
// dragged over it, the import when they are dropped. Drags of the window's own tiles carry
// `INTERNAL_DRAG_TYPE` and are left to the folder and collection targets.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import type { DroppedContent } from './drops'

export const INTERNAL_DRAG_TYPE = 'application/x-vyx-files'

const carriesFiles = (dt: DataTransfer | null) =>
  !!dt && !dt.types.includes(INTERNAL_DRAG_TYPE) && (dt.types.includes('Files') || dt.types.includes('text/uri-list'))

/** What a drop carries, read at once: the browser empties the transfer after the event. */
export function droppedContent(dt: DataTransfer): DroppedContent {
  return {
    uriList: dt.getData('text/uri-list') || '',
    plainText: dt.getData('text/plain') || '',
    files: [...(dt.files ?? [])].map((f) => ({ name: f.name, size: f.size, bytes: () => f.arrayBuffer() })),
  }
}

export function useDropTarget(o: { element: Ref<HTMLElement | null>; enabled: () => boolean; drop: (c: DroppedContent) => Promise<unknown> }) {
  const over = ref(false)
  let depth = 0
  const onEnter = (e: DragEvent) => {
    if (!o.enabled() || !carriesFiles(e.dataTransfer)) return
    e.preventDefault()
    depth++
    over.value = true
  }
  const onOver = (e: DragEvent) => {
    if (!o.enabled() || !carriesFiles(e.dataTransfer)) return
    e.preventDefault()
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
  }
  const onLeave = () => {
    depth = Math.max(0, depth - 1)
    if (depth === 0) over.value = false
  }
  const onDrop = (e: DragEvent) => {
    const dt = e.dataTransfer
    depth = 0
    over.value = false
    if (!o.enabled() || !carriesFiles(dt)) return
    e.preventDefault()
    void o.drop(droppedContent(dt!))
  }
  const handlers: [string, (e: DragEvent) => void][] = [['dragenter', onEnter], ['dragover', onOver], ['dragleave', onLeave], ['drop', onDrop]]
  onMounted(() => handlers.forEach(([type, h]) => o.element.value?.addEventListener(type, h as EventListener)))
  onBeforeUnmount(() => handlers.forEach(([type, h]) => o.element.value?.removeEventListener(type, h as EventListener)))
  return { over }
}
