// Menu entries as data: the context menu draws them, the menu builders make them. A label of "-"
// is a separator; hidden entries are dropped before drawing.

export interface MenuItem {
  label: string
  icon?: string
  shortcut?: string
  action?: () => unknown
  children?: MenuItem[]
  disabled?: boolean
  hidden?: boolean
  /** Milliseconds the pointer rests on the entry before its submenu opens. */
  submenuOpenDelay?: number
  checked?: boolean
  /** A test hook and a stable name for the entry. */
  id?: string
}

export const SEPARATOR: MenuItem = { label: '-' }
export const SUBMENU_OPEN_DELAY_MS = 200
export const SUBMENU_CLOSE_DELAY_MS = 180
/** Menus keep this far inside the window. */
export const MENU_MARGIN_PX = 8

/** The drawn entries: hidden ones removed, and no separator at either end or twice in a row. */
export function visibleItems(items: MenuItem[]): MenuItem[] {
  const out: MenuItem[] = []
  for (const item of items) {
    if (item.hidden) continue
    if (item.label === '-' && (out.length === 0 || out[out.length - 1].label === '-')) continue
    out.push(item)
  }
  while (out.length > 0 && out[out.length - 1].label === '-') out.pop()
  return out
}

/**
 * Where a menu of the given size goes when asked at (x, y): at the point when it fits, else
 * shifted (or flipped above a trigger) so it stays `MENU_MARGIN_PX` inside the window.
 */
export function placeMenu(
  at: { x: number; y: number; triggerTop?: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number } {
  const m = MENU_MARGIN_PX
  let x = at.x
  let y = at.y
  if (x + size.width > view.width - m) x = view.width - m - size.width
  if (y + size.height > view.height - m) {
    // Below a trigger there is no room: the menu opens above it.
    y = at.triggerTop !== undefined && at.triggerTop - size.height >= m ? at.triggerTop - size.height : view.height - m - size.height
  }
  return { x: Math.max(m, x), y: Math.max(m, y) }
}
