/*
 * Supplies the SQLite schema as text: table scripts, indexes and the triggers that record local
 * edits. base_statements creates the first form of the tables, migrations then bring older
 * databases up to date, and post_migration_batches adds what depends on migrated columns, so the
 * two lists have to run in that order. The central chain is albums, afolders, afiles, with
 * cascading deletes down to tags, faces, thumbnails and groups; SQLite carries these out only on
 * connections with foreign keys switched on. The triggers gather their bits in axmp_imports.dirty,
 * which the scan code in scan_rows.cpp reads and restores.
 */
#include "t_sqlite/schema.hpp"

#include <fmt/format.h>

namespace vyx::db::schema {

// A file's content is identified by hash and size together, and the unique index allows one group
// for each such pair: two files of size 100 with the same hash share a group. Deleting a file
// removes its hash and its group items by cascade, but file_count and total_size are stored
// numbers that no cascade adjusts. The text holds several statements, so it has to be run as a
// script and not prepared as one statement.
const std::string_view kDedupTables = R"SQL(
CREATE TABLE IF NOT EXISTS file_hashes (
  file_id INTEGER PRIMARY KEY REFERENCES afiles(id) ON DELETE CASCADE,
  hash TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  computed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_file_hashes_hash_size ON file_hashes(hash, file_size);
CREATE INDEX IF NOT EXISTS idx_file_hashes_mtime ON file_hashes(mtime);
CREATE TABLE IF NOT EXISTS duplicate_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hash TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  total_size INTEGER NOT NULL,
  reviewed INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS uidx_duplicate_groups_hash_size ON duplicate_groups(hash, file_size);
CREATE TABLE IF NOT EXISTS duplicate_group_items (
  group_id INTEGER NOT NULL REFERENCES duplicate_groups(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES afiles(id) ON DELETE CASCADE,
  is_keep INTEGER NOT NULL DEFAULT 0,
  is_selected INTEGER NOT NULL DEFAULT 0,
  score REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, file_id)
);
CREATE INDEX IF NOT EXISTS idx_dup_items_group ON duplicate_group_items(group_id);
CREATE INDEX IF NOT EXISTS idx_dup_items_file ON duplicate_group_items(file_id);
)SQL";

// The primary key lets a file be in a collection once, and deleting either side removes the link.
// The last index gives a collection's files newest first without a sort, with file_id settling
// equal times; the index on file_id alone serves the opposite question, which collections hold a
// file.
const std::string_view kCollectionTables = R"SQL(
CREATE TABLE IF NOT EXISTS acollections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_acollections_sort ON acollections(sort_order, id);
CREATE TABLE IF NOT EXISTS acollections_files (
  collection_id INTEGER NOT NULL REFERENCES acollections(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES afiles(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (collection_id, file_id)
);
CREATE INDEX IF NOT EXISTS idx_acollections_files_file ON acollections_files(file_id);
CREATE INDEX IF NOT EXISTS idx_acollections_files_collection_added
  ON acollections_files(collection_id, added_at DESC, file_id);
)SQL";

// Each scanner keeps its own row for a folder, so one scanner's version can move on without
// touching another's. The index starts with scanner, which lets one scanner find its folders at a
// given version without reading the rest. Neither list below includes this script.
const std::string_view kFolderScanState = R"SQL(
CREATE TABLE IF NOT EXISTS folder_scan_state (
  folder_id INTEGER NOT NULL REFERENCES afolders(id) ON DELETE CASCADE,
  scanner TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (folder_id, scanner)
);
CREATE INDEX IF NOT EXISTS idx_folder_scan_state_scanner_version ON folder_scan_state(scanner, version);
)SQL";

// scope_key is unique, so a scope has at most one scan, and deleting that scan removes its groups
// and, through them, their items. representative_file_id carries no foreign key: deleting that
// file leaves the group row with the old id, and a reader has to expect an id without a file.
// completed_at may be NULL, unlike created_at.
const std::string_view kSimilarityTables = R"SQL(
CREATE TABLE IF NOT EXISTS similarity_scans (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  scope_key TEXT NOT NULL UNIQUE,
  source_version INTEGER NOT NULL,
  status TEXT NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  group_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE TABLE IF NOT EXISTS similarity_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  scan_id INTEGER NOT NULL REFERENCES similarity_scans(id) ON DELETE CASCADE,
  representative_file_id INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  latest_taken_date INTEGER NOT NULL DEFAULT 0,
  min_score REAL NOT NULL DEFAULT 0,
  max_score REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_similarity_groups_scan ON similarity_groups(scan_id);
CREATE TABLE IF NOT EXISTS similarity_group_items (
  group_id INTEGER NOT NULL REFERENCES similarity_groups(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES afiles(id) ON DELETE CASCADE,
  score REAL NOT NULL,
  is_keep INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, file_id)
);
CREATE INDEX IF NOT EXISTS idx_similarity_items_group ON similarity_group_items(group_id);
CREATE INDEX IF NOT EXISTS idx_similarity_items_file ON similarity_group_items(file_id);
)SQL";

// Needs atags.parent_id, which the first form of the table lacks, so it can run only after the
// migrations. Two partial indexes are used because SQLite treats NULLs as distinct: one unique
// index on parent and name would accept two roots called 'Trip'. With NOCASE, 'Trip' and 'trip'
// collide among siblings, while the same name under parents 3 and 4 is allowed. Deleting a tag
// keeps its axmp_tag_paths row with tag_id NULL.
const std::string_view kTagTreeIndexes = R"SQL(
DROP INDEX IF EXISTS idx_atags_name;
CREATE INDEX IF NOT EXISTS idx_atags_parent ON atags(parent_id);
CREATE UNIQUE INDEX IF NOT EXISTS uidx_atags_roots ON atags(name COLLATE NOCASE) WHERE parent_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS uidx_atags_siblings ON atags(parent_id, name COLLATE NOCASE)
  WHERE parent_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS axmp_tag_paths (
  kind INTEGER NOT NULL,
  path TEXT NOT NULL COLLATE NOCASE,
  tag_id INTEGER REFERENCES atags(id) ON DELETE SET NULL,
  PRIMARY KEY (kind, path)
);
CREATE INDEX IF NOT EXISTS idx_axmp_tag_paths_tag_id ON axmp_tag_paths(tag_id);
)SQL";

// A partial index that holds only the excluded folders and so stays small. SQLite uses it only for
// queries whose own condition implies is_excluded_from_search = 1.
const std::string_view kExcludedAlbumIndex =
    "CREATE INDEX IF NOT EXISTS idx_afolders_excluded_album ON afolders(album_id) "
    "WHERE is_excluded_from_search = 1;";

namespace {

// IF NOT EXISTS skips a table that is already there, so a column added to this text reaches new
// databases only; an existing one needs an ALTER or a migration as well. The six counters from
// skipped_count to merged_size are the ones store_album_scan_counts writes, and their zero
// defaults make an unscanned album read as empty counts instead of NULL. cover_file_id is a plain
// number without a foreign key.
constexpr std::string_view kAlbums = R"SQL(
CREATE TABLE IF NOT EXISTS albums (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  created_at INTEGER,
  modified_at INTEGER,
  display_order_id INTEGER,
  cover_file_id INTEGER,
  description TEXT,
  indexed INTEGER DEFAULT 0,
  total INTEGER DEFAULT 0,
  skipped_count INTEGER NOT NULL DEFAULT 0,
  skipped_size INTEGER NOT NULL DEFAULT 0,
  failed_count INTEGER NOT NULL DEFAULT 0,
  failed_size INTEGER NOT NULL DEFAULT 0,
  merged_count INTEGER NOT NULL DEFAULT 0,
  merged_size INTEGER NOT NULL DEFAULT 0,
  last_scan_time INTEGER DEFAULT 0,
  file_types INTEGER NOT NULL DEFAULT 7,
  small_image_filter INTEGER NOT NULL DEFAULT 0,
  excluded_folders TEXT NOT NULL DEFAULT '[]'
))SQL";

// Nothing here makes album and path unique, so code that adds folders has to look for an existing
// row first, as store_scanned_folders does. Deleting an album removes its folders, and with them
// their files.
constexpr std::string_view kFolders = R"SQL(
CREATE TABLE IF NOT EXISTS afolders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  created_at INTEGER,
  modified_at INTEGER,
  is_favorite INTEGER,
  is_excluded_from_search INTEGER DEFAULT 0,
  has_subfolders INTEGER,
  inode INTEGER
))SQL";

// last_scan_time defaults to 0, so a row inserted without one counts as older than any real scan.
// live_photo_video_id points to another row of this table but has no foreign key, so deleting the
// partner does not clear it. cloud_only and metadata_pending are separate flags: a file can be
// online-only with its metadata already read. has_faces, rating and culling_flag are repeated as
// ALTER statements below for databases created without them.
constexpr std::string_view kFiles = R"SQL(
CREATE TABLE IF NOT EXISTS afiles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folder_id INTEGER NOT NULL REFERENCES afolders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_pinyin TEXT,
  size INTEGER NOT NULL,
  file_type INTEGER,
  format_label TEXT,
  created_at INTEGER,
  modified_at INTEGER,
  inode INTEGER,
  taken_date INTEGER,
  width INTEGER,
  height INTEGER,
  duration INTEGER,
  icc_profile TEXT,
  color_space TEXT,
  bit_depth INTEGER,
  is_favorite INTEGER,
  rating INTEGER NOT NULL DEFAULT 0,
  culling_flag INTEGER NOT NULL DEFAULT 0,
  rotate INTEGER,
  comments TEXT,
  has_tags INTEGER,
  has_faces INTEGER DEFAULT 0,
  e_make TEXT,
  e_model TEXT,
  e_lens_make TEXT,
  e_lens_model TEXT,
  e_date_time TEXT,
  e_exposure_bias TEXT,
  e_exposure_time TEXT,
  e_f_number TEXT,
  e_focal_length TEXT,
  e_iso_speed TEXT,
  e_flash TEXT,
  e_orientation INTEGER,
  e_title TEXT,
  e_headline TEXT,
  e_description TEXT,
  e_artist TEXT,
  e_copyright TEXT,
  e_software TEXT,
  gps_latitude REAL,
  gps_longitude REAL,
  gps_altitude REAL,
  geo_name TEXT,
  geo_admin1 TEXT,
  geo_admin2 TEXT,
  geo_cc TEXT,
  embeds BLOB,
  last_scan_time INTEGER DEFAULT 0,
  content_identifier TEXT,
  media_subtype TEXT,
  live_photo_video_id INTEGER,
  motion_photo_offset INTEGER,
  cloud_only INTEGER NOT NULL DEFAULT 0,
  metadata_pending INTEGER NOT NULL DEFAULT 0
))SQL";

// file_id is unique, so a file has at most one thumbnail row. error_code is required while
// thumb_data may be NULL, which lets a row record a result without an image.
// mark_thumbnail_outdated sets thumb_mtime to NULL and keeps the rest.
constexpr std::string_view kThumbs = R"SQL(
CREATE TABLE IF NOT EXISTS athumbs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL UNIQUE REFERENCES afiles(id) ON DELETE CASCADE,
  error_code INTEGER NOT NULL,
  thumb_data BLOB,
  thumb_key TEXT,
  thumb_mtime INTEGER,
  thumb_size INTEGER,
  updated_at INTEGER
))SQL";

// The first, one-level form of the tag table; the migrations turn it into the tree.
constexpr std::string_view kTagsFirstForm = R"SQL(
CREATE TABLE IF NOT EXISTS atags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE
))SQL";

// A tag can be linked to a file once. Cascades in SQLite fire triggers, so deleting a tag also
// runs the DELETE trigger for each file that carried it and marks those files dirty.
constexpr std::string_view kFileTags = R"SQL(
CREATE TABLE IF NOT EXISTS afile_tags (
  file_id INTEGER NOT NULL REFERENCES afiles(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES atags(id) ON DELETE CASCADE,
  PRIMARY KEY (file_id, tag_id)
))SQL";

// name may be NULL, so a person can exist before being named. cover_face_id has no foreign key,
// and deleting that face leaves the id in place.
constexpr std::string_view kPersons = R"SQL(
CREATE TABLE IF NOT EXISTS persons (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  cover_face_id INTEGER,
  thumbnail BLOB,
  created_at INTEGER
))SQL";

// Faces go with their file, but deleting a person only sets person_id to NULL, so the detected
// face and its embedding remain.
constexpr std::string_view kFaces = R"SQL(
CREATE TABLE IF NOT EXISTS faces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES afiles(id) ON DELETE CASCADE,
  bbox TEXT,
  embedding BLOB,
  person_id INTEGER REFERENCES persons(id) ON DELETE SET NULL,
  created_at INTEGER
))SQL";

// One tracking row per file. dirty is a bit mask that the triggers extend with OR, so separate
// edits add up in one number; a row first made by a trigger has no fingerprint. The table must
// exist before any of those triggers fires.
constexpr std::string_view kXmpImports = R"SQL(
CREATE TABLE IF NOT EXISTS axmp_imports (
  file_id INTEGER PRIMARY KEY REFERENCES afiles(id) ON DELETE CASCADE,
  fingerprint TEXT,
  dirty INTEGER NOT NULL DEFAULT 0
);)SQL";

// Rename or move of a tag: every file tagged with the tag or a tag below it.
std::string tag_name_trigger() {
  // Renaming tag 3 also changes the full path of its child 8, so files tagged only with 8 are
  // marked too. The recursive query sits inside the IN because SQLite allows no WITH in front of a
  // statement in a trigger body. UNION ALL does not stop at repeats, so parent links must not form
  // a cycle. DISTINCT gives one row for a file carrying several tags of the subtree, and IS NOT
  // also notices a move to or from the root, where parent_id is NULL.
  return fmt::format(R"SQL(
CREATE TRIGGER IF NOT EXISTS axmp_local_tag_name AFTER UPDATE OF name,parent_id ON atags
WHEN NEW.name IS NOT OLD.name OR NEW.parent_id IS NOT OLD.parent_id
BEGIN
  INSERT INTO axmp_imports(file_id, dirty)
  SELECT DISTINCT file_id, {0} FROM afile_tags WHERE tag_id IN (
    WITH RECURSIVE subtree(id) AS (
      SELECT NEW.id
      UNION ALL
      SELECT t.id FROM atags t JOIN subtree s ON t.parent_id = s.id
    )
    SELECT id FROM subtree
  )
  ON CONFLICT(file_id) DO UPDATE SET dirty = dirty | {0};
END;)SQL",
                     bit(XmpDirty::tags));
}

// IF EXISTS makes this a no-op on a database without these objects. Triggers are dropped before
// the tables, since a trigger writing to a dropped table makes the statement that fires it fail.
// The axmp_local triggers have other names and are not affected.
constexpr std::string_view kDropOldTracking = R"SQL(
DROP TRIGGER IF EXISTS axmp_write_rating;
DROP TRIGGER IF EXISTS axmp_write_culling_flag;
DROP TRIGGER IF EXISTS axmp_write_comments;
DROP TRIGGER IF EXISTS axmp_write_tags_INSERT;
DROP TRIGGER IF EXISTS axmp_write_tags_DELETE;
DROP TRIGGER IF EXISTS axmp_write_tag_name;
DROP TABLE IF EXISTS axmp_writes;
DROP TABLE IF EXISTS axmp_write_control;
)SQL";

}  // namespace

// Builds the trigger that sets one bit when a column of afiles really changes. IS NOT also sees a
// change from or to NULL, and writing the same value again marks nothing. Bits are joined, not
// replaced: dirty 1 with bit 4 gives 5. column is pasted into the SQL as it is, so it has to be a
// fixed column name. A changed body under the same trigger name does not reach a database that
// already has the trigger, unless the old one is dropped first.
std::string column_dirty_trigger(std::string_view column, XmpDirty dirty) {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS axmp_local_{0} AFTER UPDATE OF {0} ON afiles\n"
      "WHEN NEW.{0} IS NOT OLD.{0}\n"
      "BEGIN\n"
      "  INSERT INTO axmp_imports(file_id, dirty) VALUES (NEW.id, {1})\n"
      "  ON CONFLICT(file_id) DO UPDATE SET dirty = dirty | {1};\n"
      "END;",
      column, bit(dirty));
}

// event and row must fit together: INSERT goes with NEW and DELETE with OLD, because SQLite offers
// no OLD row on an insert and no NEW row on a delete. The event becomes part of the trigger's
// name, which keeps the two triggers apart.
std::string tag_link_dirty_trigger(std::string_view event, std::string_view row) {
  // A file whose row is already gone (the cascade of a file delete) gets no tracking row.
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS axmp_local_tags_{0} AFTER {0} ON afile_tags\n"
      "BEGIN\n"
      "  INSERT INTO axmp_imports(file_id, dirty)\n"
      "  SELECT {1}.file_id, {2} WHERE EXISTS(SELECT 1 FROM afiles WHERE id = {1}.file_id)\n"
      "  ON CONFLICT(file_id) DO UPDATE SET dirty = dirty | {2};\n"
      "END;",
      event, row, bit(XmpDirty::tags));
}

// Order matters: a table comes before its indexes, and the ALTER for has_faces, rating or
// culling_flag comes before the index on that column. The four ALTER entries carry true because
// SQLite has no IF NOT EXISTS for a column: where the CREATE text already made it, they fail with
// a duplicate column, and that must not stop the run. The other statements can be repeated without
// effect. The last field names a column that its index depends on.
const std::vector<BaseStatement>& base_statements() {
  static const std::vector<BaseStatement> list = {
      {kAlbums},
      {"CREATE INDEX IF NOT EXISTS idx_albums_name ON albums(name)"},
      {"CREATE INDEX IF NOT EXISTS idx_albums_path ON albums(path)"},
      {kFolders},
      {"CREATE INDEX IF NOT EXISTS idx_afolders_album_id ON afolders(album_id)"},
      {"CREATE INDEX IF NOT EXISTS idx_afolders_name ON afolders(name)"},
      {"CREATE INDEX IF NOT EXISTS idx_afolders_path ON afolders(path)"},
      {"CREATE INDEX IF NOT EXISTS idx_afolders_is_favorite ON afolders(is_favorite)"},
      {kFiles},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_folder_id ON afiles(folder_id)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_name ON afiles(name)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_name_pinyin ON afiles(name_pinyin)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_file_type ON afiles(file_type)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_taken_date ON afiles(taken_date)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_gps_coordinates ON afiles(gps_latitude, gps_longitude) "
       "WHERE gps_latitude IS NOT NULL AND gps_longitude IS NOT NULL"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_is_favorite ON afiles(is_favorite)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_has_tags ON afiles(has_tags)"},
      {"ALTER TABLE afiles ADD COLUMN has_faces INTEGER DEFAULT 0", true},
      {"ALTER TABLE afiles ADD COLUMN rating INTEGER NOT NULL DEFAULT 0", true},
      {"ALTER TABLE afiles ADD COLUMN culling_flag INTEGER NOT NULL DEFAULT 0", true},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_rating ON afiles(rating)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_culling_flag ON afiles(culling_flag)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_has_faces ON afiles(has_faces)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_make_model ON afiles(e_make, e_model)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_lens_make_model ON afiles(e_lens_make, e_lens_model)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_artist ON afiles(e_artist COLLATE NOCASE)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_geo_name ON afiles(geo_name)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_geo_admin1 ON afiles(geo_admin1)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_geo_admin2 ON afiles(geo_admin2)"},
      {"CREATE INDEX IF NOT EXISTS idx_afiles_geo_cc ON afiles(geo_cc)"},
      {kThumbs},
      {"CREATE INDEX IF NOT EXISTS idx_athumbs_file_id ON athumbs(file_id)"},
      // Files older than the thumbnail cache columns lack thumb_key until a migration adds
      // it (and creates this index); creating it here first would fail on every start.
      {"CREATE INDEX IF NOT EXISTS idx_athumbs_thumb_key ON athumbs(thumb_key)", false,
       "athumbs.thumb_key"},
      {kTagsFirstForm},
      {kFileTags},
      {"CREATE INDEX IF NOT EXISTS idx_afile_tags_file_id ON afile_tags(file_id)"},
      {"CREATE INDEX IF NOT EXISTS idx_afile_tags_tag_id ON afile_tags(tag_id)"},
      {kCollectionTables},
      {kPersons},
      {"ALTER TABLE persons ADD COLUMN thumbnail BLOB", true},
      {"CREATE INDEX IF NOT EXISTS idx_persons_name ON persons(name)"},
      {kFaces},
      {"CREATE INDEX IF NOT EXISTS idx_faces_file_id ON faces(file_id)"},
      {"CREATE INDEX IF NOT EXISTS idx_faces_person_id ON faces(person_id)"},
      {kDedupTables},
  };
  return list;
}

// Expects the migrated tables, above all parent_id in atags. Every statement here uses IF NOT
// EXISTS or IF EXISTS, so running the list again changes nothing. For the same reason an edited
// index or trigger needs a new name or a DROP before it, or existing databases keep the old
// definition. axmp_imports is created ahead of the triggers that write to it.
const std::vector<std::string>& post_migration_batches() {
  // Holds owned strings and not views, because the trigger texts are built at run time and would
  // otherwise be gone after initialization. The list is built on the first call and shared by
  // reference afterwards.
  static const std::vector<std::string> list = {
      std::string(kTagTreeIndexes),
      std::string(kXmpImports),
      column_dirty_trigger("rating", XmpDirty::rating),
      column_dirty_trigger("culling_flag", XmpDirty::culling),
      column_dirty_trigger("comments", XmpDirty::comments),
      column_dirty_trigger("is_favorite", XmpDirty::favorite),
      tag_link_dirty_trigger("INSERT", "NEW"),
      tag_link_dirty_trigger("DELETE", "OLD"),
      tag_name_trigger(),
      "CREATE INDEX IF NOT EXISTS idx_atags_name_nocase ON atags(name COLLATE NOCASE);",
      std::string(kDropOldTracking),
      "CREATE INDEX IF NOT EXISTS idx_afiles_content_identifier ON afiles(content_identifier);",
      "CREATE INDEX IF NOT EXISTS idx_afiles_live_photo_video_id ON afiles(live_photo_video_id);",
      // The file sorts by creation, modification, dimensions and duration read their pages
      // through an index instead of sorting the whole view for every page.
      "CREATE INDEX IF NOT EXISTS idx_afiles_created_at ON afiles(created_at);",
      "CREATE INDEX IF NOT EXISTS idx_afiles_modified_at ON afiles(modified_at);",
      "CREATE INDEX IF NOT EXISTS idx_afiles_width_height ON afiles(width, height);",
      "CREATE INDEX IF NOT EXISTS idx_afiles_duration ON afiles(duration);",
      // Library views read whole: a count, a deep page or day groups walk these columns of every
      // file, which this index holds in about a quarter of the table's pages. An index changes no
      // answer and older copies of the program simply keep it up to date, so the schema version
      // stays where it is.
      "CREATE INDEX IF NOT EXISTS idx_afiles_view_columns ON afiles(folder_id, file_type, width, height, size,"
      " taken_date, created_at, modified_at, rating, culling_flag, is_favorite, live_photo_video_id);",
      // The same columns in the timeline's order (taken date, then id): the default view is read
      // in one pass of it, with no sort and no second walk for its order. Its condition holds for
      // every file; it keeps the planner from taking this wide index for the pages, which the
      // date index serves with fewer pages read, unless a statement names the condition.
      "CREATE INDEX IF NOT EXISTS idx_afiles_timeline_columns ON afiles(taken_date, id, folder_id, file_type, width,"
      " height, size, created_at, modified_at, rating, culling_flag, is_favorite, live_photo_video_id)"
      " WHERE id IS NOT NULL;",
      // Which companion videos a view hides depends on their stills' album scope: this small index
      // of the stills alone answers it without a lookup of every still in the table.
      "CREATE INDEX IF NOT EXISTS idx_afiles_live_photo_scope ON afiles(live_photo_video_id, folder_id, file_type,"
      " width, height) WHERE live_photo_video_id IS NOT NULL;",
  };
  return list;
}

}  // namespace vyx::db::schema
