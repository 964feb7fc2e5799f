// The answer of every command the interface sends, written once. The interface reads answers
// through these types (`Answer<'get_album'>`), the mock hosts' canned answers are held against
// them (test/answers.test.ts), and tests/e2e/contract.spec.mjs calls each command on the real
// back end over a fixture library and checks the real answer against its shape.
//
// Adding a command the interface sends:
//   1. declare its answer in ANSWERS below, from the record the back end writes (build the
//      shape from the records here; `opt` = the key may be missing, `nullable` = may be null,
//      `obj(..., { ordered: true })` where the record's key order is fixed);
//   2. add a call of it to the CALLS table of tests/e2e/contract.spec.mjs, with arguments that
//      make the answer non-trivial on the fixture library there.
// The check fails for a command the interface sends (any quoted command name in src/) that has
// no shape here or is not called there.
import { anything, arr, bool, int, lit, nul, nullable, num, obj, opt, record, str, tagged, tuple, either, type Infer, type Shape } from './shape'
import type { CommandName } from './commandNames.generated'

const optInt = nullable(int)
const optStr = nullable(str)
const optBool = nullable(bool)
const optNum = nullable(num)

/** A library file, keys in the order the back end writes them. */
export const AFileShape = obj(
  {
    id: optInt, folder_id: int, name: str, name_pinyin: optStr, size: int, companion_size: int,
    file_type: optInt, format_label: optStr, created_at: optInt, modified_at: optInt, inode: optInt,
    taken_date: optInt, width: optInt, height: optInt, duration: optInt, icc_profile: optStr,
    color_space: optStr, bit_depth: optInt, is_favorite: optBool, rating: optInt, culling_flag: optInt,
    rotate: optInt, comments: optStr, has_tags: optBool, has_faces: optInt, e_make: optStr, e_model: optStr,
    e_lens_make: optStr, e_lens_model: optStr, e_date_time: optStr, e_exposure_bias: optStr,
    e_exposure_time: optStr, e_f_number: optStr, e_focal_length: optStr, e_iso_speed: optStr, e_flash: optStr,
    e_orientation: optInt, e_title: optStr, e_headline: optStr, e_description: optStr, e_artist: optStr,
    e_copyright: optStr, e_software: optStr, gps_latitude: optNum, gps_longitude: optNum, gps_altitude: optNum,
    geo_name: optStr, geo_admin1: optStr, geo_admin2: optStr, geo_cc: optStr, file_path: optStr,
    album_id: optInt, album_name: optStr, has_thumbnail: opt(nullable(bool)), has_collections: opt(nullable(bool)),
    has_embedding: optBool, last_scan_time: optInt, content_identifier: optStr, media_subtype: optStr,
    live_photo_video_id: optInt, live_photo_video_path: opt(nullable(str)), album_accessible: bool,
    album_visible: bool, motion_photo_offset: optInt, cloud_only: bool, metadata_pending: bool,
  },
  { ordered: true },
)
export type AFileRecord = Infer<typeof AFileShape>

const GroupedHeaderRow = obj(
  { type: lit('group'), rowId: str, groupId: str, label: str, count: int, size: int },
  { ordered: true },
)
const GroupedItemRow = obj(
  { type: lit('item'), rowId: str, groupId: str, fileIndex: int, file: AFileShape },
  { ordered: true },
)
export const GroupedGroupShape = obj({ groupId: str, label: str, count: int, size: int, rowIndex: int }, { ordered: true })
/** One window of a grouped list: its rows, every group and the totals. */
export const GroupedResultShape = obj(
  {
    rows: arr(tagged('type', { group: GroupedHeaderRow, item: GroupedItemRow })),
    groups: arr(GroupedGroupShape),
    totalItemCount: int,
    totalRowCount: int,
    totalSize: int,
  },
  { ordered: true },
)
export type GroupedResult = Infer<typeof GroupedResultShape>
export type GroupedGroup = Infer<typeof GroupedGroupShape>
export type GroupedRow = GroupedResult['rows'][number]

const files = arr(AFileShape)
const ids = arr(int)
const position = nullable(int)
const countAndSum = tuple(int, int)
const timeLine = arr(obj({ year: optInt, month: optInt, date: optInt, position: int }, { ordered: true }))

export const ANSWERS = {
  get_query_files: files,
  get_smart_query_files: files,
  get_collection_files: files,
  get_files_by_ids: files,
  get_grouped_query_rows: GroupedResultShape,
  get_smart_grouped_query_rows: GroupedResultShape,
  get_collection_grouped_query_rows: GroupedResultShape,
  get_query_file_ids: ids,
  get_smart_query_file_ids: ids,
  get_collection_query_file_ids: ids,
  get_group_file_ids: ids,
  get_smart_group_file_ids: ids,
  get_collection_group_file_ids: ids,
  get_query_file_position: position,
  get_smart_query_file_position: position,
  get_grouped_file_position: position,
  get_query_count_and_sum: countAndSum,
  get_smart_query_count_and_sum: countAndSum,
  get_collection_count_and_sum: countAndSum,
  get_query_time_line: timeLine,
  get_smart_query_time_line: timeLine,
} satisfies Partial<Record<CommandName, Shape<any>>>

export type DeclaredCommand = keyof typeof ANSWERS
export type Answer<C extends DeclaredCommand> = Infer<(typeof ANSWERS)[C]>

// Kept for shapes that later declarations build on.
export { anything, bool, either, int, nul, num, record, str }
