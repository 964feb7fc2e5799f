// The answers of the duplicate commands as the back end writes them (snake_case for the groups
// and the overview, camelCase for the scan status and the delete plan); ANSWERS (answers.ts)
// takes them in with the others.
import { arr, bool, int, nul, nullable, num, obj, str, type Shape } from './shape'

export const DedupScanStatusShape = obj(
  { state: str, processed: int, total: int, groups: int, isScanning: bool, skipped: int },
  { ordered: true },
)
// The members carry the file record of answers.ts, which takes this module in: made from it there.
const groupItemShape = (file: Shape<any>) => obj(
  {
    group_id: int, file_id: int, is_keep: int, is_selected: int, score: num, can_set_keep: bool, can_delete: bool,
    is_live_photo_companion: bool, raw_pair_primary_id: nullable(int), file: nullable(file),
  },
  { ordered: true },
)
const groupShape = (file: Shape<any>) => obj(
  { id: int, hash: str, file_size: int, file_count: int, total_size: int, reviewed: int, updated_at: int, items: arr(groupItemShape(file)) },
  { ordered: true },
)
export const DedupOverviewShape = obj(
  { total_groups: int, total_files: int, total_reclaimable_bytes: int, pair_match_ids: arr(int) },
  { ordered: true },
)
export const DedupDeletePreviewShape = obj(
  { token: str, itemCount: int, rawCompanionCount: int, fileCount: int, previewFileIds: arr(int), bytes: int },
  { ordered: true },
)
export const DedupDeleteResultShape = obj(
  {
    deletedFileIds: arr(int), affectedFolderPaths: arr(str), deletedCount: int, failedCount: int, errors: arr(str),
    trashFailedFileIds: arr(int), preview: nullable(DedupDeletePreviewShape),
  },
  { ordered: true },
)
export const dedupAnswers = (file: Shape<any>) => ({
  dedup_start_scan: nul,
  dedup_get_scan_status: DedupScanStatusShape,
  dedup_cancel_scan: nul,
  dedup_list_groups: arr(groupShape(file)),
  dedup_get_group_items: arr(groupItemShape(file)),
  dedup_set_keep: nul,
  dedup_get_overview: DedupOverviewShape,
  dedup_delete: DedupDeleteResultShape,
})
