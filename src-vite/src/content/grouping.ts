// Grouped lists: the rows the back end pages (group headers and items), the groups' places in the
// row list, and the labels a group shows.
import { GroupBy } from './queryParams'
import type { AFile } from './sources'
import type { GroupedGroup, GroupedResult } from '../ipc/answers'
import { placeholders, type Slot } from './paging'

export type GroupInfo = GroupedGroup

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

/**
 * Whether a grouped answer can be shown: totals, a row index for every group inside the row
 * list, and rows. An answer of another form (a failure, or keys the list does not know) cannot.
 */
export function usableGroupedResult(r: unknown): r is GroupedResult {
  const g = r as Partial<GroupedResult> | null
  if (!g || !Array.isArray(g.rows) || !Array.isArray(g.groups)) return false
  const total = g.totalRowCount
  if (!Number.isInteger(total) || (total as number) < 0 || !Number.isInteger(g.totalItemCount)) return false
  return g.groups.every((x) => x && typeof x.groupId === 'string' && Number.isInteger(x.rowIndex) && x.rowIndex >= 0 && x.rowIndex < (total as number))
}

/** The row list of a first page: placeholders everywhere, headers at their rows, the page's rows filled. */
export function groupedListFrom(r: GroupedResult, offset: number): GroupedList {
  const rows: Slot[] = placeholders(r.totalRowCount, 'grouped-ph')
  const groups = r.groups.map((g) => ({ ...g }))
  for (const g of groups) {
    if (g.rowIndex >= 0 && g.rowIndex < rows.length) {
      rows[g.rowIndex] = { id: `group-${g.groupId}`, type: 'group', rowId: `group-row-${g.groupId}`, groupId: g.groupId, label: g.label, count: g.count, size: g.size } as any
    }
  }
  fillRows(rows, r.rows, offset)
  return { rows, groups, totalItems: r.totalItemCount, totalSize: r.totalSize }
}

/** Fills placeholder rows from a page of rows; answers the rows that were filled. */
export function fillRows(rows: Slot[], page: readonly GroupedResult['rows'][number][] | Record<string, any>[], offset: number): Slot[] {
  const filled: Slot[] = []
  ;(page as Record<string, any>[]).forEach((row, k) => {
    const i = offset + k
    if (i >= rows.length || !(rows[i] as any).isPlaceholder) return
    const slot = row.type === 'item' && row.file ? { ...row, id: row.file.id } : { ...row, id: `group-${row.groupId}` }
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

/** The local date a date group stands for: its id is the local midnight in seconds since 1970. */
function groupDate(label: string): Date | null {
  if (!/^-?\d+$/.test(label)) return null
  const d = new Date(Number(label) * 1000)
  return Number.isNaN(d.getTime()) ? null : d
}

export function groupLabel(groupBy: number, label: string, c: LabelContext): string {
  if (label === 'unknown-location') return c.t('search.unknown_location')
  if (label === 'unknown-camera') return c.t('search.unknown_camera')
  if (label === 'unknown-lens') return c.t('search.unknown_lens')
  if (label === 'unknown-date' || label === 'unknown-month' || label === 'unknown-year') return c.t('search.unknown_date')
  const date = groupDate(label)
  switch (groupBy) {
    case GroupBy.DAY:
      return date ? date.toLocaleDateString(c.locale, { dateStyle: 'full' }) : label
    case GroupBy.MONTH:
      return date ? date.toLocaleDateString(c.locale, { year: 'numeric', month: 'long' }) : label
    case GroupBy.YEAR: {
      if (!date) return label
      if (!c.onThisDay) return String(date.getFullYear())
      const now = c.now ?? new Date()
      return new Date(date.getFullYear(), now.getMonth(), now.getDate()).toLocaleDateString(c.locale, { dateStyle: 'long' })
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
