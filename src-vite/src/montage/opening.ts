// What the montage window opens with: the ids of its address (positive numbers, the first 100)
// and their records, videos left out.
import { FILE_KIND_VIDEO } from '../media/urls'

export const MONTAGE_MAX_FILES = 100
export const MONTAGE_MIN_FILES = 2

export function idsFromQuery(fileIds: unknown): number[] {
  const text = Array.isArray(fileIds) ? fileIds.join(',') : typeof fileIds === 'string' ? fileIds : ''
  const out: number[] = []
  for (const part of text.split(',')) {
    const t = part.trim()
    if (!/^\d+$/.test(t)) continue
    const id = Number(t)
    if (id > 0 && Number.isSafeInteger(id)) out.push(id)
    if (out.length === MONTAGE_MAX_FILES) break
  }
  return out
}

export interface OpenedFile {
  id: number
  file_type?: number | null
  [k: string]: unknown
}

/** The records of the ids, in their order; missing files and videos are left out. */
export async function loadMontageFiles<F extends OpenedFile>(ids: number[], fileInfo: (id: number) => Promise<F | null>): Promise<F[]> {
  const records: (F | null)[] = await Promise.all(ids.map((id) => fileInfo(id).catch(() => null)))
  return records.filter((f): f is F => !!f && Number(f.id) > 0 && f.file_type !== FILE_KIND_VIDEO)
}
