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
import { anything, arr, bool, either, int, lit, nul, nullable, num, obj, opt, record, str, tagged, tuple, type Infer, type Shape } from './shape'
import type { CommandName } from './commandNames.generated'
import { CATEGORY_ANSWERS } from './categoryAnswers'
import { MAP_ANSWERS } from './mapAnswers'
import { dedupAnswers } from './dedupAnswers'
import { similarAnswers } from './similarAnswers'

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

/** An album, keys in the order of its row. */
export const AlbumShape = obj(
  {
    id: optInt, name: str, path: str, created_at: optInt, modified_at: optInt, display_order_id: optInt,
    cover_file_id: optInt, description: optStr, indexed: optInt, total: optInt, skipped_count: optInt,
    skipped_size: optInt, failed_count: optInt, failed_size: optInt, merged_count: optInt, merged_size: optInt,
    last_scan_time: optInt, is_accessible: bool, file_types: int, small_image_filter: int, excluded_folders: arr(str),
  },
  { ordered: true },
)
export type AlbumRecord = Infer<typeof AlbumShape>

export const FolderShape = obj(
  {
    id: optInt, album_id: int, name: str, path: str, created_at: optInt, modified_at: optInt, is_favorite: optBool,
    is_excluded_from_search: optBool, file_count: optInt, has_subfolders: optBool,
  },
  { ordered: true },
)

/** A folder of the folder pane's tree; `children` is null where the tree was not read. */
export interface FileNode {
  id: number | null
  name: string
  path: string
  created_at: number | null
  modified_at: number | null
  is_dir: boolean
  is_expanded: boolean
  has_subfolders: boolean
  children: FileNode[] | null
}
const FileNodeShape: Shape<FileNode> = obj(
  {
    id: optInt, name: str, path: str, created_at: optInt, modified_at: optInt, is_dir: bool, is_expanded: bool,
    has_subfolders: bool, children: nullable(arr({ describe: 'folder', check: (v, p, o, partial) => FileNodeShape.check(v, p, o, partial) })),
  },
  { ordered: true },
) as Shape<FileNode>

const FolderSyncShape = obj(
  {
    dirty_folder_count: int, new_folder_count: int, new_file_count: int, updated_file_count: int, deleted_file_count: int,
    rename_count: int, deleted_folder_count: int,
    folder_path_migrations: arr(obj({ albumId: int, oldPath: str, newPath: str }, { ordered: true })),
    refresh_error: opt(str),
  },
  { ordered: true },
)

export const TagShape = obj({ id: int, name: str, count: optInt, parent_id: optInt, path: str, source: optStr }, { ordered: true })
export const CollectionShape = obj({ id: int, name: str, sortOrder: int, count: int, createdAt: int, updatedAt: int }, { ordered: true })

const ThumbShape = obj(
  {
    id: optInt, file_id: int, error_code: int, thumb_key: opt(str), thumb_mtime: opt(int), thumb_size: opt(int),
    updated_at: opt(int), thumb_data_base64: optStr,
  },
  { ordered: true },
)

const FaceShape = obj(
  { id: int, file_id: int, bbox: str, embedding: nullable(arr(int)), person_id: optInt, person_name: optStr, created_at: int },
  { ordered: true },
)

const LibraryVisibleCountsShape = obj(
  {
    all: int, favorite: int, today: int, rated: int, unrated: int, rating1: int, rating2: int, rating3: int, rating4: int,
    rating5: int, pick: int, reject: int, unreviewed: int,
  },
  { ordered: true },
)

/** A library's saved interface state: its sections are the interface's own and pass through whole. */
const LibraryStateShape = obj({
  library: anything, album: anything, smartAlbum: anything, smartAlbums: arr(anything), dedupPreferredFolderIds: arr(int),
  rating: anything, culling: anything, tag: anything, calendar: anything, camera: anything, location: anything,
  person: anything, collection: anything, search: anything, destFolder: anything, index: anything,
})

const AppConfigShape = obj(
  {
    debug: bool, last_selected_item_index: int, db_storage_dir: optStr, thumbnail_cache_dir: optStr,
    current_library_id: optStr,
    libraries: arr(obj({ id: str, name: str, created_at: int, state: nullable(LibraryStateShape), hidden: bool }, { ordered: true })),
  },
  { ordered: true },
)

/** Commands whose answer is null once done: a failure arrives as a rejection, never as null. */
const RenameItemShape = obj({ id: int, oldName: str, newName: str, companions: int }, { ordered: true })
const RenamePreviewShape = obj({ items: arr(RenameItemShape), errors: arr(str) }, { ordered: true })
const done = nul
/** Commands that answer the number of rows they changed. */
const changed = int

const files = arr(AFileShape)
const ImageSearchModelStatusShape = obj({ activeModel: int, multilingualAvailable: bool }, { ordered: true })
const ids = arr(int)
const position = nullable(int)
const countAndSum = tuple(int, int)
const timeLine = arr(obj({ year: optInt, month: optInt, date: optInt, position: int }, { ordered: true }))

/** The answer of every file deletion: what went, how many problems, what the trash refused. */
/** The answer of a folder's deletion to the trash; `canDeletePermanently` offers the permanent delete. */
export const FolderTrashResultShape = obj(
  { deletedCount: int, canDeletePermanently: bool, mayHavePartiallyCompleted: bool, error: nullable(str) },
  { ordered: true },
)

export const BatchDeleteResultShape = obj(
  { deletedFileIds: arr(int), failedCount: int, trashFailedFileIds: arr(int) },
  { ordered: true },
)

export const ANSWERS = {
  // Start-up and the application.
  get_app_config: AppConfigShape,
  record_startup_stage: done,
  finish_startup: done,
  get_system_region_locale: str,
  get_package_info: obj(
    { name: str, version: str, commit_hash: optStr, description: str, authors: arr(str), repository: str, license: str, homepage: str },
    { ordered: true },
  ),
  get_build_time: nullable(int),
  // The settings window's storage, maintenance and library-manager commands.
  get_thumbnail_cache_location: obj({ path: str, custom: bool, available: bool }, { ordered: true }),
  get_thumbnail_cache_migration_count: int,
  change_thumbnail_cache_location: obj({ path: str, custom: bool, cleanupWarnings: arr(str) }, { ordered: true }),
  cancel_thumbnail_cache_migration: bool,
  clean_unused_thumbnail_cache: obj({ filesRemoved: int, bytesFreed: int }, { ordered: true }),
  get_db_storage_dir: str,
  is_using_custom_db_storage: bool,
  get_db_storage_info: arr(obj({ libraryId: str, libraryName: str, dbFileSize: int }, { ordered: true })),
  change_db_storage_dir: obj({ path: str, cleanupWarnings: arr(str) }, { ordered: true }),
  reset_db_storage_dir: obj({ path: str, cleanupWarnings: arr(str) }, { ordered: true }),
  backup_databases: obj({ filePath: str, fileSize: int, libraryCount: int, libraryNames: arr(str) }, { ordered: true }),
  parse_backup_file: obj({ createdAt: int, libraries: arr(obj({ name: str, dbSize: int }, { ordered: false })) }, { ordered: true }),
  restore_databases: obj({ restoredCount: int, restoredNames: arr(str) }, { ordered: true }),
  add_library: obj({ id: str, name: str, created_at: int, state: nullable(LibraryStateShape), hidden: bool }, { ordered: true }),
  edit_library: done,
  hide_library: done,
  reorder_libraries: done,
  remove_library: done,
  get_library_info: obj({ dbFileSize: int, dbFilePath: str, fileCount: int, totalSize: int, thumbCacheSize: int }, { ordered: true }),
  original_media_base_url: str,
  check_gstreamer_available: bool,
  is_database_corrupted: bool,
  set_xmp_import_settings: done,
  set_last_selected_item_index: done,
  open_external_url: done,
  reveal_path: done,
  copy_file_paths: done,
  // Handing files to other programs: the clipboard (the number of files placed), the wallpaper,
  // open with, and drags out of the window (answered once the drag has ended).
  copy_images: int,
  set_desktop_wallpaper: done,
  open_files_with_app: done,
  start_file_drag: done,
  cancel_file_drag: done,
  // Libraries.
  get_current_library_state: nullable(LibraryStateShape),
  save_library_state: done,
  switch_library: done,
  get_library_visible_counts: LibraryVisibleCountsShape,
  reconcile_raw_jpeg_pairs: done,
  // Albums and their folders.
  get_all_albums: arr(AlbumShape),
  get_album: AlbumShape,
  add_album: AlbumShape,
  recount_album: AlbumShape,
  edit_album: changed,
  remove_album: done,
  reorder_albums: done,
  set_album_cover: done,
  check_album_accessibility: bool,
  get_album_visible_counts: record(int),
  index_album: done,
  cancel_indexing: done,
  get_index_recovery_info: nullable(obj({ album_id: int, file_name: str, file_path: str, time: int }, { ordered: true })),
  clear_index_recovery_info: done,
  get_all_album_folders: arr(FolderShape),
  select_folder: FolderShape,
  fetch_folder: FileNodeShape,
  /** Files, images, image bytes, videos, video bytes, all files, all bytes under the path. */
  count_folder: tuple(int, int, int, int, int, int, int),
  list_album_subfolders: arr(str),
  is_directory_accessible: bool,
  get_folder_favorite: bool,
  set_folder_favorite: changed,
  get_folder_search_excluded: bool,
  set_folder_search_excluded: changed,
  sync_album_folder_mtimes: FolderSyncShape,
  refresh_album_folders: FolderSyncShape,
  create_folder: str,
  rename_folder: str,
  move_folder: str,
  move_folder_outside_library: str,
  copy_folder: str,
  prepare_folder_delete: str,
  delete_folder: FolderTrashResultShape,
  delete_folder_permanently: int,
  /** The new full path; null when the rename did not happen (the reason is in the back end's log). */
  rename_file: nullable(str),
  preview_batch_rename: RenamePreviewShape,
  batch_rename_files: RenamePreviewShape,
  // The views' queries.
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
  // Files.
  get_file_info: nullable(AFileShape),
  get_file_thumbs: arr(ThumbShape),
  get_faces_for_file: arr(FaceShape),
  get_person_thumbnail: nullable(str),
  is_cloud_only_file: bool,
  // The information panel: one section of details read from the file, by field.
  get_file_metadata_details: record(obj({ values: arr(str), source: str }, { ordered: true })),
  cancel_file_metadata_requests: done,
  get_tags_for_file: arr(TagShape),
  get_file_collections: arr(obj({ id: int, name: str }, { ordered: true })),
  prepare_motion_photo_video: str,
  change_video_thumbnail: nullable(ThumbShape),
  check_file_accessibility: bool,
  get_ffmpeg_backed_image_extensions: arr(str),
  get_af_areas: arr(obj({ x: num, y: num, width: num, height: num, focused: nullable(bool) }, { ordered: true })),
  // The viewer's video: a playable copy (or the original) and the end of a preparation.
  prepare_video: obj({ url: str, action: either(lit('direct'), either(lit('remux'), lit('transcode'))) }, { ordered: true }),
  cancel_video_prepare: done,
  open_file_with_app: done,
  set_file_rating: changed,
  set_file_favorite: changed,
  set_file_culling_flag: changed,
  set_file_rotate: changed,
  batch_update_file_metadata: changed,
  save_xmp_metadata: obj({ savedIds: arr(int), failures: arr(obj({ fileId: int, error: str }, { ordered: true })) }, { ordered: true }),
  refresh_selected_file_info: obj(
    { file: nullable(AFileShape), size_delta: int, skipped: bool, warning: optStr, error: optStr },
    { ordered: true },
  ),
  edit_image: bool,
  // The image editor's copy, and the main window's refresh of a file it overwrote.
  copy_edited_image: bool,
  update_file_info: nullable(AFileShape),
  get_file_thumb: nullable(ThumbShape),
  // null once the file is written; the base64 PNG of the page when asked for print.
  render_montage: nullable(str),
  begin_file_transfer_batch: int,
  // The new path of the file (of the copy).
  move_file: str,
  move_file_outside_library: str,
  copy_file: str,
  end_file_transfer_batch: done,
  check_file_exists: bool,
  add_file_to_db: nullable(AFileShape),
  // The file actions' sharing, refreshes and imports.
  get_external_app_display_name: str,
  begin_file_refresh_batch: int,
  end_file_refresh_batch: done,
  /** The paths that could not be imported, each with its reason. */
  import_files: arr(tuple(str, str)),
  has_importable_clipboard: bool,
  import_and_organize: done,
  cancel_import_and_organize: done,
  import_file_bytes: AFileShape,
  import_url: AFileShape,
  import_clipboard: arr(AFileShape),
  delete_file: BatchDeleteResultShape,
  delete_file_permanently: BatchDeleteResultShape,
  batch_delete_files: BatchDeleteResultShape,
  // Image search: the models' state, the text model chosen, one file's embedding, the search.
  check_ai_status: str,
  get_ai_initialization_status: str,
  get_image_search_model_status: ImageSearchModelStatusShape,
  set_image_search_model: ImageSearchModelStatusShape,
  download_multilingual_image_search_model: done,
  cancel_multilingual_image_search_model_download: done,
  generate_embedding: str,
  search_similar_images: files,
  cancel_face_index: done,
  // Tags and collections.
  get_tag_name: optStr,
  create_tag: TagShape,
  add_tag_to_file: done,
  list_collections: arr(CollectionShape),
  create_collection: CollectionShape,
  add_files_to_collection: obj(
    { added: int, skipped: int, addedFileIds: arr(int), skippedFileIds: arr(int) },
    { ordered: true },
  ),
  remove_files_from_collection: changed,
  // Organising many files at once: the tag and collection states of a set of files, the tags'
  // apply with each file's new mark, the collection tray's edits and the metadata dialog's save.
  get_tag_selection_counts: arr(obj({ tag_id: int, count: int }, { ordered: true })),
  apply_tags_to_files: arr(obj({ file_id: int, has_tags: bool }, { ordered: true })),
  get_collection_counts: record(int),
  get_collection_selection_counts: arr(obj({ collection_id: int, count: int }, { ordered: true })),
  rename_collection: changed,
  delete_collection: changed,
  reorder_collections: changed,
  clear_collection: changed,
  edit_file_metadata: done,
  ...CATEGORY_ANSWERS,
  ...MAP_ANSWERS,
  ...dedupAnswers(AFileShape),
  ...similarAnswers(AFileShape),
} satisfies Partial<Record<CommandName, Shape<any>>>

export type DeclaredCommand = keyof typeof ANSWERS
export type Answer<C extends DeclaredCommand> = Infer<(typeof ANSWERS)[C]>

// Kept for shapes that later declarations build on.
export { faults } from './shape'
