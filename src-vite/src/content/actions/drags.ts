// Dragging files out of the window into another program: when an internal drag comes within
// 16 px of the window's edge it becomes a system drag of the files' paths. One system drag runs
// at a time; releasing the button, cancelling or leaving the window's focus cancels it.
import { call } from '../../ipc/call'
import { createChannel } from '../../host'
import type { AFile } from '../sources'
import { toBase64 } from './drops'
import { unitOf, unitPaths } from './units'

export const DRAG_OUT_EDGE_PX = 16
export const MAX_DRAGGED_OUT = 1000
export const DRAG_PREVIEW_PX = 96

export interface DragOutDeps {
  groupRawPairs: () => boolean
  unavailable: (files: AFile[]) => boolean
  /** The 96 × 96 PNG of the grabbed tile (a grey square when it cannot be read), as bytes. */
  preview: () => Promise<Uint8Array>
  toast: (message: string, type: 'success' | 'info' | 'warning' | 'error') => void
  t: (key: string, named?: Record<string, unknown>) => string
}

/** The pointer is within the edge band of a window of that size. */
export const nearEdge = (x: number, y: number, width: number, height: number, band = DRAG_OUT_EDGE_PX) =>
  x <= band || y <= band || x >= width - band || y >= height - band

export function createDragOut(d: DragOutDeps) {
  let active: { requestId: string | null; cancelled: boolean } | null = null

  /** Starts the system drag of the files; answers whether one started. */
  async function start(files: AFile[]): Promise<boolean> {
    if (active) return false
    if (files.length > MAX_DRAGGED_OUT) {
      d.toast(d.t('tooltip.drag_out.too_many', { count: MAX_DRAGGED_OUT }), 'warning')
      return false
    }
    if (d.unavailable(files)) {
      d.toast(d.t('offline.requires_original'), 'warning')
      return false
    }
    const groupRaw = d.groupRawPairs()
    const paths = files.flatMap((f) => unitPaths(unitOf(f, groupRaw)))
    if (paths.length === 0) return false
    const drag = (active = { requestId: null as string | null, cancelled: false })
    let settle: () => void = () => undefined
    const ended = new Promise<void>((r) => (settle = r))
    const channel = createChannel<string>((event) => {
      const text = String(event)
      if (text.startsWith('Preparing:') && drag.requestId === null) {
        drag.requestId = text.slice('Preparing:'.length)
        if (drag.cancelled) void cancel()
        return
      }
      settle()
    })
    const failed = (e: unknown) => {
      console.error('Failed to start the file drag:', e)
      if (!drag.cancelled) d.toast(d.t('tooltip.drag_out.failed'), 'error')
      settle()
    }
    // The answer may come only when the drag is over: the channel's events end the wait.
    try {
      const preview = toBase64(await d.preview())
      call('start_file_drag', { paths, preview, onEvent: channel.id }).catch(failed)
    } catch (e) {
      failed(e)
    }
    await ended
    if (active === drag) active = null
    return true
  }

  /** The button went up, the drag was cancelled or the window lost the focus. */
  async function cancel() {
    const drag = active
    if (!drag) return
    drag.cancelled = true
    if (drag.requestId === null) return
    await call('cancel_file_drag', { requestId: drag.requestId }).catch((e) => console.error('Failed to cancel the file drag:', e))
  }

  return { start, cancel, running: () => active !== null }
}

/** The grabbed tile's image scaled to fit 96 × 96 as PNG bytes; grey 72 × 72 when there is none. */
export async function previewPng(image: HTMLImageElement | null): Promise<Uint8Array> {
  const canvas = document.createElement('canvas')
  canvas.width = DRAG_PREVIEW_PX
  canvas.height = DRAG_PREVIEW_PX
  const g = canvas.getContext('2d')
  if (g) {
    if (image && image.naturalWidth > 0) {
      const s = Math.min(DRAG_PREVIEW_PX / image.naturalWidth, DRAG_PREVIEW_PX / image.naturalHeight)
      const w = image.naturalWidth * s
      const h = image.naturalHeight * s
      g.drawImage(image, (DRAG_PREVIEW_PX - w) / 2, (DRAG_PREVIEW_PX - h) / 2, w, h)
    } else {
      g.fillStyle = '#808080'
      g.fillRect(12, 12, 72, 72)
    }
  }
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/png'))
  return blob ? new Uint8Array(await blob.arrayBuffer()) : new Uint8Array()
}
