// Grouped lists: the rows the back end pages (group headers and items), the groups' places in the
// row list, and the labels a group shows.
import { GroupBy } from './queryParams'
import type { AFile, GroupedResult } from './sources'
import { placeholders, type Slot } from './paging'

export interface GroupInfo {
  groupId: string | number
  label: string
  count: number
  size: number
  rowIndex: number
}

export interface GroupedList {
  rows: Slot[]
  groups: GroupInfo[]
  totalItems: number
  totalSize: number
}

export const isHeaderRow = (r: unknown): boolean => !!r && (r as { type?: string }).type === 'group'
/** The file an item row carries. */
export const rowFile = (r: Slot | undefined): AFile | null => {
  const row = r as Record<string, any> | undefined
  return row && row.type === 'item' && row.file ? (row.file as AFile) : null
}

/** The row list of a first page: placeholders everywhere, headers at their rows, the page's rows filled. */
export function groupedListFrom(r: GroupedResult, offset: number): GroupedList {
  const rows: Slot[] = placeholders(r.total_row_count, 'grouped-ph')
  const groups = r.groups.map((g) => ({ groupId: g.group_id, label: g.label, count: g.count, size: g.size, rowIndex: g.row_index }))
  for (const g of r.groups) {
    if (g.row_index >= 0 && g.row_index < rows.length) {
      rows[g.row_index] = { id: `group-${g.group_id}`, type: 'group', row_id: g.row_index, group_id: g.group_id, label: g.label, count: g.count, size: g.size } as any
    }
  }
  fillRows(rows, r.rows, offset)
  return { rows, groups, totalItems: r.total_item_count, totalSize: r.total_size }
}

/** Fills placeholder rows from a page of rows; answers the rows that were filled. */
export function fillRows(rows: Slot[], page: Record<string, any>[], offset: number): Slot[] {
  const filled: Slot[] = []
  page.forEach((row, k) => {
    const i = offset + k
    if (i >= rows.length || !(rows[i] as any).isPlaceholder) return
    const slot = row.type === 'item' && row.file ? { ...row, id: row.file.id } : { ...row, id: `group-${row.group_id}` }
    rows[i] = slot as Slot
    filled.push(slot as Slot)
  })
  return filled
}

const STAR_KEYS: Record<string, string> = { '5': 'five_stars', '4': 'four_stars', '3': 'three_stars', '2': 'two_stars', '1': 'one_star' }
const CULLING_KEYS: Record<string, string> = { pick: 'culling.picks', '1': 'culling.picks', reject: 'culling.rejected', '2': 'culling.rejected', unreviewed: 'culling.unreviewed', '0': 'culling.unreviewed' }

export interface LabelContext {
  t: (key: string) => string
  /** The file-type menu's names: All, Images, Videos, RAW Files; and "Other". */
  fileTypeNames: string[]
  otherName: string
  locale: string
  /** Album roots, for folder labels below their album. */
  albums: { path: string; name: string }[]
  /** On this day: the year groups show today's day and month in that year. */
  onThisDay: boolean
  now?: Date
}

function folderLabel(path: string, albums: LabelContext['albums']): string {
  let best: { path: string; name: string } | null = null
  for (const a of albums) {
    const root = a.path.replace(/\/+$/, '')
    if ((path === root || path.startsWith(root + '/')) && (!best || root.length > best.path.length)) best = { ...a, path: root }
  }
  if (!best) return path
  const rest = path.slice(best.path.length).split('/').filter(Boolean)
  return [best.name, ...rest].join(' > ')
}

export function groupLabel(groupBy: number, label: string, c: LabelContext): string {
  if (label === 'unknown-location') return c.t('search.unknown_location')
  if (label === 'unknown-camera') return c.t('search.unknown_camera')
  if (label === 'unknown-lens') return c.t('search.unknown_lens')
  const parts = label.split('-').map(Number)
  switch (groupBy) {
    case GroupBy.DAY:
      return parts.length === 3 && parts.every((n) => n > 0)
        ? new Date(parts[0], parts[1] - 1, parts[2]).toLocaleDateString(c.locale, { dateStyle: 'full' }) : label
    case GroupBy.MONTH:
      return parts.length >= 2 && parts[0] > 0 && parts[1] > 0
        ? new Date(parts[0], parts[1] - 1, 1).toLocaleDateString(c.locale, { year: 'numeric', month: 'long' }) : label
    case GroupBy.YEAR: {
      if (!(parts[0] > 0)) return label
      if (!c.onThisDay) return String(parts[0])
      const now = c.now ?? new Date()
      return new Date(parts[0], now.getMonth(), now.getDate()).toLocaleDateString(c.locale, { dateStyle: 'long' })
    }
    case GroupBy.RATING:
      return STAR_KEYS[label] ? c.t(`rating.${STAR_KEYS[label]}`) : c.t('rating.unrated')
    case GroupBy.CULLING:
      return CULLING_KEYS[label] ? c.t(CULLING_KEYS[label]) : label
    case GroupBy.FILE_TYPE:
      return label === 'image' ? c.fileTypeNames[1] : label === 'video' ? c.fileTypeNames[2] : label === 'raw' ? c.fileTypeNames[3] : c.otherName
    case GroupBy.FOLDER:
      return folderLabel(label, c.albums)
    default:
      return label
  }
}
