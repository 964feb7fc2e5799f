// Where a movable dialog goes: its remembered place when valid, otherwise the centre, and always
// with at least 96 px of it inside the window.
export const DIALOG_POSITION_PREFIX = 'vyx.dialog.pos.'
export const DIALOG_KEEP_VISIBLE = 96

export interface Point {
  x: number
  y: number
}

export function readDialogPosition(key: string | undefined): Point | null {
  if (!key) return null
  try {
    const v = JSON.parse(localStorage.getItem(DIALOG_POSITION_PREFIX + key) ?? 'null')
    return v && Number.isFinite(v.x) && Number.isFinite(v.y) ? { x: v.x, y: v.y } : null
  } catch {
    return null
  }
}

export function storeDialogPosition(key: string | undefined, p: Point): void {
  if (!key) return
  try {
    localStorage.setItem(DIALOG_POSITION_PREFIX + key, JSON.stringify({ x: Math.round(p.x), y: Math.round(p.y) }))
  } catch {
    /* storage full or unavailable: the dialog opens centred next time */
  }
}

export function clampDialogPosition(p: Point, width: number, winW: number, winH: number): Point {
  const k = DIALOG_KEEP_VISIBLE
  return {
    x: Math.min(Math.max(p.x, -(width - k)), winW - k),
    y: Math.min(Math.max(p.y, 0), winH - k),
  }
}

export function centredDialogPosition(width: number, height: number, winW: number, winH: number): Point {
  return { x: Math.round((winW - width) / 2), y: Math.round(Math.max(0, (winH - height) / 2)) }
}
