// The pile handle's geometry: where its knob sits, and the scale and turn a drag of it gives.
import { PILE_SCALE_MAX, PILE_SCALE_MIN } from './layouts'

/** Screen pixels from the frame's centre to the knob, and the ring's radius. */
export const HANDLE_DISTANCE = 92
export const RING_RADIUS = 56
export const TICK_DEGREES = 15

export interface HandleGrab {
  cx: number
  cy: number
  /** The pointer where the drag began. */
  px: number
  py: number
  scale: number
  rotation: number
}

/** Scale by the distance to the centre (clamped), turn by the pointer's change of angle. */
export function handleDrag(g: HandleGrab, px: number, py: number): { scale: number; rotation: number } {
  const d0 = Math.hypot(g.px - g.cx, g.py - g.cy) || 1
  const d = Math.hypot(px - g.cx, py - g.cy)
  const a0 = Math.atan2(g.py - g.cy, g.px - g.cx)
  const a = Math.atan2(py - g.cy, px - g.cx)
  let turn = ((a - a0) * 180) / Math.PI
  if (turn > 180) turn -= 360
  if (turn < -180) turn += 360
  return {
    scale: Math.min(PILE_SCALE_MAX, Math.max(PILE_SCALE_MIN, (g.scale * d) / d0)),
    rotation: g.rotation + turn,
  }
}

export function knobAt(cx: number, cy: number, rotation: number): { x: number; y: number } {
  const t = (rotation * Math.PI) / 180
  return { x: cx + HANDLE_DISTANCE * Math.cos(t), y: cy + HANDLE_DISTANCE * Math.sin(t) }
}
