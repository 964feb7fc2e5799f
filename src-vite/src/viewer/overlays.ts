// Small rules of what the viewer draws over and around the image: the autofocus frames, the
// unsaved quick adjustments, the background, and when the navigator shows.
import type { Adjustments } from '../stores/ui'

export interface AfArea {
  x: number
  y: number
  width: number
  height: number
  /** true in focus, false not, null unknown. */
  focused: boolean | null
}

export function afColour(a: AfArea): string {
  const f = a.focused
  return f === true ? '#22c55e' : f === false ? '#ef4444' : '#94a3b8'
}

/** The CSS filter of the information panel's unsaved adjustments ('' when none change the look). */
export function adjustmentFilter(a: Pick<Adjustments, 'brightness' | 'contrast' | 'saturation' | 'hue' | 'blur' | 'filter'>): string {
  const parts: string[] = []
  if (a.brightness) parts.push(`brightness(${100 + a.brightness}%)`)
  if (a.contrast) parts.push(`contrast(${100 + a.contrast}%)`)
  if (a.saturation !== 100) parts.push(`saturate(${a.saturation}%)`)
  if (a.hue) parts.push(`hue-rotate(${a.hue}deg)`)
  if (a.blur) parts.push(`blur(${a.blur}px)`)
  if (a.filter === 'grayscale' || a.filter === 'sepia' || a.filter === 'invert') parts.push(`${a.filter}(100%)`)
  return parts.join(' ')
}

export const VIEW_BACKGROUNDS = ['transparent', '#000000', '#333333', '#808080', '#d3d3d3', '#ffffff'] as const

/** The viewer's background: transparent follows the theme, and in full screen the theme's base colour. */
export function backgroundColour(index: number, fullScreen: boolean): string {
  const c = VIEW_BACKGROUNDS[index] ?? 'transparent'
  if (c === 'transparent') return fullScreen ? 'var(--color-base-100)' : 'transparent'
  return c
}

export const NAVIGATOR_LINGER_MS = 3000

/** Whether the navigator shows: always (1), while pannable and lately moved (0), never (2). */
export function navigatorShown(o: { mode: number; pannable: boolean; recentlyChanged: boolean; hovered: boolean; suppressed: boolean }): boolean {
  if (o.suppressed || o.mode === 2) return false
  if (o.mode === 1) return true
  return o.pannable && (o.recentlyChanged || o.hovered)
}
