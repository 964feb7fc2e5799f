// The answers of the similar-image commands as the back end writes them: the scan status in
// camelCase in its own order, the groups, members and overview in snake_case with their keys in
// alphabetical order; ANSWERS (answers.ts) takes them in with the others.
import { arr, bool, int, nul, nullable, num, obj, str, type Shape } from './shape'

export const SimilarScanStatusShape = obj(
  { state: str, phase: str, scopeKey: str, current: int, total: int, groups: int, isScanning: bool },
  { ordered: true },
)
export const SimilarOverviewShape = obj({ total_files: int, total_size: int }, { ordered: true })
// The members and representatives carry the file record of answers.ts: made from it there.
const groupSummaryShape = (file: Shape<any>) => obj({ file_count: int, id: int, representative: nullable(file) }, { ordered: true })
const groupItemShape = (file: Shape<any>) => obj(
  { can_delete: bool, file: nullable(file), file_id: int, is_keep: int, is_live_photo_companion: bool, score: num },
  { ordered: true },
)
export const similarAnswers = (file: Shape<any>) => ({
  similar_start_scan: nul,
  similar_get_scan_status: SimilarScanStatusShape,
  similar_cancel_scan: nul,
  similar_get_eligible_count: int,
  similar_has_scan: bool,
  similar_list_groups: obj({ items: arr(groupSummaryShape(file)), total: int }, { ordered: true }),
  similar_get_overview: SimilarOverviewShape,
  similar_get_group: obj({ id: int, items: arr(groupItemShape(file)) }, { ordered: true }),
  similar_set_keep: nul,
})
