// Favourite, rating and culling marks. A single mark shows at once and is put back when the
// command did not store it (a failure, or no row written because the file is gone); a batch
// changes the records only after the back end reports it stored them.
import { call } from '../ipc/call'
import type { AFile } from './sources'

export type MarkKind = 'favorite' | 'rating' | 'culling'

const FIELD: Record<MarkKind, 'is_favorite' | 'rating' | 'culling_flag'> = { favorite: 'is_favorite', rating: 'rating', culling: 'culling_flag' }

export async function setMark(file: AFile, kind: MarkKind, value: number | boolean): Promise<boolean> {
  const field = FIELD[kind]
  const before = file[field]
  file[field] = value
  const answer =
    kind === 'favorite' ? await call('set_file_favorite', { fileId: file.id, isFavorite: !!value })
      : kind === 'rating' ? await call('set_file_rating', { fileId: file.id, rating: Number(value) })
        : await call('set_file_culling_flag', { fileId: file.id, cullingFlag: Number(value) })
  if (answer === null || answer === undefined || answer === 0 || answer === false) {
    file[field] = before
    return false
  }
  return true
}

/** One batch over many files; the loaded records change only when it answered. */
export async function setMarks(fileIds: number[], loaded: AFile[], kind: MarkKind, value: number | boolean): Promise<boolean> {
  const params: Record<string, unknown> = { fileIds }
  if (kind === 'favorite') params.isFavorite = !!value
  else if (kind === 'rating') params.rating = Number(value)
  else params.cullingFlag = Number(value)
  const answer = await call('batch_update_file_metadata', { params })
  if (answer === null || answer === undefined) return false
  const ids = new Set(fileIds)
  for (const f of loaded) if (ids.has(f.id)) f[FIELD[kind]] = value
  return true
}
