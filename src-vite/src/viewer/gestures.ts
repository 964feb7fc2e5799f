// What wheel, touchpad, touch and drag input means in the viewer: zoom by a factor, go to the
// previous or next file, or nothing. Pure except for the touchpad gesture's end, which is a
// timer (a gesture has no end event of its own).
import { pinchZoomFactor, wheelPixels, wheelZoomFactor } from './zoom'

export type GestureAction = { kind: 'zoom'; factor: number } | { kind: 'navigate'; step: 1 | -1 } | { kind: 'none' }

const NONE: GestureAction = { kind: 'none' }

export interface WheelInput {
  deltaX: number
  deltaY: number
  deltaMode: number
  ctrlKey: boolean
}

/** Pixel deltas under this with Ctrl are a touchpad pinch; larger ones a Ctrl + wheel. */
export const PINCH_DELTA_LIMIT = 50
/** A touchpad gesture is decided after this much movement. */
export const DECIDE_DISTANCE = 10
/** Horizontal touchpad movement that changes file. */
export const NAVIGATE_DISTANCE = 100
/** Momentum after a file change is ignored until a delta grows past the previous by this. */
export const MOMENTUM_RISE = 5
/** A touchpad gesture ends this long after its last event. */
export const GESTURE_END_MS = 150
/** A drag or swipe changes file when it runs this far, mostly sideways. */
export const SWIPE_DISTANCE = 120

interface Gesture {
  decided: 'navigate' | 'zoom' | null
  x: number
  y: number
  /** A file change fired; momentum is being ignored. */
  fired: boolean
  lastDelta: number
}

export class WheelInterpreter {
  /** Set for good once any wheel event moved sideways: the input is a touchpad. */
  touchpad = false
  private gesture: Gesture | null = null
  private endTimer: ReturnType<typeof setTimeout> | null = null

  constructor(private mouseWheelMode: () => number) {}

  handle(e: WheelInput): GestureAction {
    const dx = wheelPixels(e.deltaX, e.deltaMode)
    const dy = wheelPixels(e.deltaY, e.deltaMode)
    if (e.ctrlKey && e.deltaMode === 0 && Math.abs(dy) < PINCH_DELTA_LIMIT) {
      return dy === 0 ? NONE : { kind: 'zoom', factor: pinchZoomFactor(dy) }
    }
    if (dx !== 0) this.touchpad = true
    if (this.touchpad && !e.ctrlKey) return this.touchpadStep(dx, dy)
    if (dy === 0) return NONE
    if (this.mouseWheelMode() === 0 && !e.ctrlKey) return { kind: 'navigate', step: dy < 0 ? -1 : 1 }
    return { kind: 'zoom', factor: wheelZoomFactor(dy) }
  }

  private touchpadStep(dx: number, dy: number): GestureAction {
    this.restartEndTimer()
    const g = (this.gesture ??= { decided: null, x: 0, y: 0, fired: false, lastDelta: 0 })
    if (!g.decided) {
      g.x += dx
      g.y += dy
      if (Math.hypot(g.x, g.y) < DECIDE_DISTANCE) return NONE
      g.decided = Math.abs(g.x) > Math.abs(g.y) ? 'navigate' : 'zoom'
      if (g.decided === 'zoom') return g.y === 0 ? NONE : { kind: 'zoom', factor: wheelZoomFactor(g.y) }
      dx = 0
    }
    if (g.decided === 'zoom') return dy === 0 ? NONE : { kind: 'zoom', factor: wheelZoomFactor(dy) }
    const size = Math.abs(dx)
    if (g.fired) {
      // The fingers left the pad and the movement decays: only a fresh push counts again.
      const rose = size > g.lastDelta + MOMENTUM_RISE
      g.lastDelta = size
      if (!rose) return NONE
      g.fired = false
      g.x = 0
    }
    g.lastDelta = size
    g.x += dx
    if (Math.abs(g.x) < NAVIGATE_DISTANCE) return NONE
    const step = g.x > 0 ? 1 : -1
    g.fired = true
    g.x = 0
    return { kind: 'navigate', step }
  }

  private restartEndTimer() {
    if (this.endTimer) clearTimeout(this.endTimer)
    this.endTimer = setTimeout(() => {
      this.endTimer = null
      this.gesture = null
    }, GESTURE_END_MS)
  }

  dispose() {
    if (this.endTimer) clearTimeout(this.endTimer)
    this.endTimer = null
    this.gesture = null
  }
}

/** A finished drag or one-finger swipe: a file change when it ran far enough and mostly sideways. */
export function swipeStep(dx: number, dy: number): GestureAction {
  if (Math.abs(dx) < SWIPE_DISTANCE || Math.abs(dx) <= Math.abs(dy)) return NONE
  return { kind: 'navigate', step: dx > 0 ? -1 : 1 }
}

/** Two fingers: the scale factor of the distance between them since the last move. */
export function pinchFactor(before: { x: number; y: number }[], after: { x: number; y: number }[]): number {
  const d = (p: { x: number; y: number }[]) => Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y)
  const a = d(before)
  return a > 0 ? d(after) / a : 1
}

/** Mouse buttons 4 and 5 (back and forward). */
export function mouseButtonStep(button: number): GestureAction {
  return button === 3 ? { kind: 'navigate', step: -1 } : button === 4 ? { kind: 'navigate', step: 1 } : NONE
}
