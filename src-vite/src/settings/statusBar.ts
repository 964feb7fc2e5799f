// The fields of the status bar and the repair of a stored list of them.
import type { StatusBarField } from './defaults'

export const STATUS_BAR_FIELD_KEYS = [
  'name', 'dimension', 'folder', 'album_name', 'colorInfo', 'takenDate', 'camera', 'lens', 'exposure', 'location',
]
const VISIBLE_BY_DEFAULT = new Set(['name', 'folder', 'dimension'])
const OLD_COLOR_KEYS = new Set(['iccProfile', 'colorSpace', 'bitDepth'])

export function defaultStatusBarFields(): StatusBarField[] {
  return STATUS_BAR_FIELD_KEYS.map((key) => ({ key, visible: VISIBLE_BY_DEFAULT.has(key) }))
}

export function normalizeStatusBarFields(stored: unknown): StatusBarField[] {
  if (!Array.isArray(stored)) return defaultStatusBarFields()
  const valid = stored.filter(
    (f): f is StatusBarField => !!f && typeof f.key === 'string' && typeof f.visible === 'boolean',
  )
  const hasColorInfo = valid.some((f) => f.key === 'colorInfo')
  const out: StatusBarField[] = []
  const seen = new Set<string>()
  let oldColor: StatusBarField | null = null
  for (const f of valid) {
    if (OLD_COLOR_KEYS.has(f.key)) {
      if (hasColorInfo) continue
      // The old colour fields collapse into one entry at the first one's place.
      if (!oldColor) {
        oldColor = { key: 'colorInfo', visible: f.visible }
        out.push(oldColor)
        seen.add('colorInfo')
      } else oldColor.visible ||= f.visible
      continue
    }
    if (!STATUS_BAR_FIELD_KEYS.includes(f.key) || seen.has(f.key)) continue
    seen.add(f.key)
    out.push({ key: f.key, visible: f.visible })
  }
  for (const key of STATUS_BAR_FIELD_KEYS) if (!seen.has(key)) out.push({ key, visible: VISIBLE_BY_DEFAULT.has(key) })
  return out
}

export function sameStatusBarFields(a: StatusBarField[] | null, b: StatusBarField[] | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b)
}
