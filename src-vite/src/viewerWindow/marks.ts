// Marks made in the viewer window: favourite, rating, culling flag and rotation of the active
// pane's file. Each shows at once, is put back when the command stores nothing, and only a stored
// change is reported to the main window (which owns the list and its records).
import type { AFile } from '../content/sources'
import { setMark, type MarkKind } from '../content/marks'
import { setFileRotate } from '../ipc/commands'

export interface ViewerMarkDeps {
  /** Every record the panes hold of this file (a file may show in more than one pane). */
  recordsOf: (fileId: number) => AFile[]
  /** The file id the active pane shows now, and whether its position is the list's last. */
  activeFileId: () => number
  activeIsLast: () => boolean
  /** "update-file-meta" to the main window. */
  report: (fileId: number, changes: Record<string, unknown>) => void
  cullingChanged: (fileId: number, flag: number) => void
  next: () => void
}

const FIELD: Record<MarkKind, 'is_favorite' | 'rating' | 'culling_flag'> = { favorite: 'is_favorite', rating: 'rating', culling: 'culling_flag' }

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(Number(v) || 0)))

/**
 * Sets a mark on `file`; with `moveOn` the active pane goes to the next file afterwards, but only
 * when it still shows the changed file and that file is not the last.
 */
export async function markFile(d: ViewerMarkDeps, file: AFile, kind: MarkKind, value: number | 'toggle', moveOn: boolean): Promise<boolean> {
  const v: number | boolean = kind === 'favorite' ? (value === 'toggle' ? !file.is_favorite : !!value)
    : kind === 'rating' ? clamp(value as number, 0, 5) : clamp(value as number, 0, 2)
  const field = FIELD[kind]
  const others = d.recordsOf(file.id).filter((r) => r !== file)
  const before = others.map((r) => r[field])
  for (const r of others) r[field] = v
  const ok = await setMark(file, kind, v).catch(() => false)
  if (!ok) {
    // setMark put its own record back; the other panes follow.
    others.forEach((r, i) => (r[field] = before[i]))
    return false
  }
  d.report(file.id, { [field]: v })
  if (kind === 'culling') d.cullingChanged(file.id, v as number)
  if (moveOn && d.activeFileId() === file.id && !d.activeIsLast()) d.next()
  return true
}

/** Turns the file by ±90 in every pane showing it, then stores the new total. */
export async function rotateFile(d: ViewerMarkDeps, file: AFile, delta: 90 | -90): Promise<boolean> {
  const total = (Number(file.rotate) || 0) + delta
  const records = new Set([file, ...d.recordsOf(file.id)])
  const before = [...records].map((r) => r.rotate)
  for (const r of records) r.rotate = total
  const answer = await setFileRotate(file.id, total).catch(() => null)
  if (answer === null || answer === undefined || answer === 0 || answer === false) {
    ;[...records].forEach((r, i) => (r.rotate = before[i]))
    return false
  }
  d.report(file.id, { rotate: total })
  return true
}
