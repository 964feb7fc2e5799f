/*
 * Brings a library database up to date by walking an ascending list of numbered steps and running
 * those above the number stored in the file. Three entries are plain SQL batches; the others are
 * functions that add columns through a check of the table, then create the indexes and rules that
 * need them. Steps 20 to 23 write their own number inside their transaction, while the other steps
 * rely on the single write after the loop. A failure in an earlier step therefore leaves the old
 * number in place, and the next run repeats steps that had already succeeded, which is why they
 * must tolerate finding their change present.
 */
#include "t_sqlite/migrations.hpp"

#include <functional>
#include <string>
#include <vector>

#include "core/diag.hpp"
#include "t_sqlite/schema.hpp"

namespace vyx::db {

namespace {

using sqlite::Connection;

// Adds a column when the table lacks it; a failed addition becomes `message` with the error.
Status add_column(Connection& c, std::string_view table, std::string_view column,
                  std::string_view decl, const std::function<std::string(const std::string&)>& message) {
  // A missing table also answers false here, so the ALTER below runs and its "no such table" error
  // is what the caller gets.
  VYX_TRY(bool has, table_has_column(c, table, column));
  if (has) return ok();
  // SQLite binds values but not identifiers or declarations, so the three parts are formatted into
  // the text and have to be constants of the program.
  if (auto s = c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, decl)); !s)
    return fail(message(s.error()));
  return ok();
}

// Builds the error formatter for add_column. The prefix is moved into the lambda because the
// argument is gone by the time an error arrives; msg("") passes the error through unchanged.
auto msg(std::string prefix) {
  return [prefix = std::move(prefix)](const std::string& e) { return prefix + e; };
}

// A batch of nothing but whitespace counts as done. No transaction is opened here, so a batch that
// stops halfway keeps whatever its earlier statements committed.
Status run_batch(Connection& c, std::string_view batch, int version) {
  auto trimmed = batch.find_first_not_of(" \t\r\n");
  if (trimmed == std::string_view::npos) return ok();
  if (auto s = c.exec(batch); !s) return failf("Migration {} failed: {}", version, s.error());
  return ok();
}

Status exec_or(Connection& c, std::string_view sql, std::string prefix) {
  if (auto s = c.exec(sql); !s) return fail(prefix + s.error());
  return ok();
}

// Runs `body` in one transaction; a failure rolls everything back.
Status in_transaction(Connection& c, const std::function<Status()>& body) {
  // An early return from the body destroys `tx` uncommitted, which is what undoes the work. SQLite
  // does not nest BEGIN, so a body must not open a transaction of its own.
  VYX_TRY(sqlite::Transaction tx, sqlite::begin(c));
  VYX_TRY_STATUS(body());
  return tx.commit();
}

Status step2(Connection& c) {
  return add_column(c, "afiles", "format_label", "TEXT", msg("Migration 2 failed: "));
}

Status step3(Connection& c) {
  // Naming std::pair on the first element fixes the list's type for the braces after it. Each
  // ALTER commits by itself, so a run that stops after two columns goes on with the third next
  // time.
  for (auto [col, decl] : {std::pair{"thumb_key", "TEXT"}, {"thumb_mtime", "INTEGER"},
                           {"thumb_size", "INTEGER"}, {"updated_at", "INTEGER"}})
    VYX_TRY_STATUS(add_column(c, "athumbs", col, decl, msg("Migration 3 failed: ")));
  // Has to follow the loop, since the index names a column the loop adds.
  return exec_or(c, "CREATE INDEX IF NOT EXISTS idx_athumbs_thumb_key ON athumbs(thumb_key)",
                 "Migration 3 failed: ");
}

Status step4(Connection& c) {
  for (auto table : {"afiles", "albums"})
    VYX_TRY_STATUS(add_column(c, table, "last_scan_time", "INTEGER DEFAULT 0",
                              msg("Migration 4 failed adding last_scan_time: ")));
  // Only afiles gets an index; albums just gains the column.
  return exec_or(c, "CREATE INDEX IF NOT EXISTS idx_afiles_last_scan_time ON afiles(last_scan_time)",
                 "Migration 4 failed adding last_scan_time index: ");
}

Status step5(Connection& c) {
  VYX_TRY_STATUS(add_column(c, "afolders", "is_excluded_from_search", "INTEGER DEFAULT 0",
                            msg("Migration 5 failed adding is_excluded_from_search: ")));
  // Without a default, rows that already exist read NULL here, unlike the 0 they get for
  // is_excluded_from_search.
  VYX_TRY_STATUS(add_column(c, "afiles", "inode", "INTEGER", msg("Migration 5 failed adding inode: ")));
  return exec_or(c,
                 "CREATE INDEX IF NOT EXISTS idx_afolders_is_excluded_from_search "
                 "ON afolders(is_excluded_from_search)",
                 "Migration 5 failed adding is_excluded_from_search index: ");
}

// Several rows of one folder with one name: keep the newest row and point references at it.
constexpr std::string_view kDeduplicateFiles = R"SQL(
CREATE TEMP TABLE duplicate_afile_map (old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL);
INSERT INTO duplicate_afile_map (old_id, new_id)
  SELECT a.id, k.keep_id
  FROM afiles a
  JOIN (SELECT folder_id, name, MAX(id) AS keep_id FROM afiles
        GROUP BY folder_id, name HAVING COUNT(*) > 1) k
    ON a.folder_id = k.folder_id AND a.name = k.name
  WHERE a.id <> k.keep_id;
UPDATE albums SET cover_file_id =
  (SELECT new_id FROM duplicate_afile_map WHERE old_id = albums.cover_file_id)
  WHERE cover_file_id IN (SELECT old_id FROM duplicate_afile_map);
UPDATE persons SET cover_face_id = NULL
  WHERE cover_face_id IN (SELECT f.id FROM faces f JOIN duplicate_afile_map m ON f.file_id = m.old_id);
DELETE FROM afiles WHERE id IN (SELECT old_id FROM duplicate_afile_map);
DROP INDEX IF EXISTS idx_afiles_folder_id_name;
DROP INDEX IF EXISTS uidx_afiles_folder_id_name;
CREATE UNIQUE INDEX uidx_afiles_folder_id_name ON afiles(folder_id, name);
DROP TABLE duplicate_afile_map;
)SQL";

// Only the duplicate removal is wrapped in a transaction. The other parts commit one by one and
// can be repeated, because they check for the column or use IF NOT EXISTS.
Status step9(Connection& c) {
  VYX_TRY_STATUS(exec_or(c, schema::kCollectionTables, "Migration 9 failed creating collections: "));
  {
    auto tx = sqlite::begin(c);
    if (!tx) return failf("Migration 9 (deduplicate album files) failed starting transaction: {}", tx.error());
    // With ids 4, 7 and 9 sharing a folder and name, the map holds 4 to 9 and 7 to 9. An album
    // cover of 4 becomes 9, a person cover whose face lies on 4 or 7 becomes NULL, and then 4 and
    // 7 are deleted. The unique index can only be built after that. On a repeat the map is empty
    // and the index is simply rebuilt. A failure rolls back the temporary table too, so its name
    // is free for the next attempt.
    if (auto s = c.exec(kDeduplicateFiles); !s)
      return failf("Migration 9 (deduplicate album files) failed: {}", s.error());
    if (auto s = tx->commit(); !s)
      return failf("Migration 9 (deduplicate album files) failed committing transaction: {}", s.error());
  }
  for (auto [col, decl] : {std::pair{"content_identifier", "TEXT"}, {"media_subtype", "TEXT"},
                           {"live_photo_video_id", "INTEGER"}})
    VYX_TRY_STATUS(add_column(c, "afiles", col, decl, msg(fmt::format("Migration 9 failed adding {}: ", col))));
  VYX_TRY_STATUS(exec_or(c, "CREATE INDEX IF NOT EXISTS idx_afiles_content_identifier ON afiles(content_identifier)",
                         "Migration 9 failed adding content_identifier index: "));
  VYX_TRY_STATUS(exec_or(c, "CREATE INDEX IF NOT EXISTS idx_afiles_live_photo_video_id ON afiles(live_photo_video_id)",
                         "Migration 9 failed adding live_photo_video_id index: "));
  // load_live_photo_candidates searches by folder and case-blind name through this index. It is
  // not unique, so names that differ only in case may share a folder.
  VYX_TRY_STATUS(exec_or(c,
                         "CREATE INDEX IF NOT EXISTS idx_afiles_folder_name_nocase "
                         "ON afiles(folder_id, name COLLATE NOCASE)",
                         "Migration 9 failed adding case-insensitive index: "));
  return exec_or(c, schema::kFolderScanState, "Migration 9 failed creating folder scan state: ");
}

Status step11(Connection& c) {
  // SQLite accepts an added NOT NULL column only with a non-null default, which existing rows then
  // take.
  VYX_TRY_STATUS(add_column(c, "afiles", "culling_flag", "INTEGER NOT NULL DEFAULT 0",
                            msg("Migration 11 failed adding culling_flag: ")));
  return exec_or(c, "CREATE INDEX IF NOT EXISTS idx_afiles_culling_flag ON afiles(culling_flag)",
                 "Migration 11 failed adding culling_flag index: ");
}

Status step12(Connection& c) {
  // Left nullable with no default, so folders already stored read NULL, which stays distinct from
  // a recorded 0.
  return add_column(c, "afolders", "has_subfolders", "INTEGER", msg("Migration 12 failed adding has_subfolders: "));
}

Status step13(Connection& c) {
  VYX_TRY_STATUS(add_column(c, "afolders", "inode", "INTEGER", msg("Migration 13 failed adding inode: ")));
  // album_id leads the index, so it serves a search by album and inode, but not one by inode
  // alone.
  return exec_or(c, "CREATE INDEX IF NOT EXISTS idx_afolders_album_inode ON afolders(album_id, inode)",
                 "Migration 13 failed creating inode index: ");
}

Status step14(Connection& c) {
  for (auto col : {"skipped_count", "skipped_size", "failed_count", "failed_size", "merged_count", "merged_size"})
    VYX_TRY_STATUS(add_column(c, "albums", col, "INTEGER NOT NULL DEFAULT 0",
                              msg(fmt::format("Migration 14 failed adding {}: ", col))));
  return ok();
}

Status step15(Connection& c) {
  // The check is made here and not through add_column, because the UPDATE below must run only
  // after a fresh addition. Repeating it would set marks again that had been cleared since.
  VYX_TRY(bool has, table_has_column(c, "similarity_group_items", "is_keep"));
  if (has) return ok();
  VYX_TRY_STATUS(exec_or(c, "ALTER TABLE similarity_group_items ADD COLUMN is_keep INTEGER NOT NULL DEFAULT 0",
                         "Migration 15 failed adding is_keep: "));
  // For a group whose representative is file 12, the item for file 12 gets 1 and its other items
  // keep the default 0. A NULL representative matches no item, so that group starts with no mark.
  return exec_or(c,
                 "UPDATE similarity_group_items SET is_keep = 1 WHERE file_id = "
                 "(SELECT representative_file_id FROM similarity_groups g WHERE g.id = similarity_group_items.group_id)",
                 "Migration 15 failed initializing keep state: ");
}

Status step16(Connection& c) {
  return add_column(c, "afiles", "motion_photo_offset", "INTEGER",
                    msg("Migration 16 failed adding motion_photo_offset: "));
}

// The partial unique index covers only rows with is_default = 1, so it allows one default group
// and any number of others. The insert is skipped when a default exists, which lets the batch be
// repeated.
constexpr std::string_view kTagGroups = R"SQL(
CREATE TABLE IF NOT EXISTS atag_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_default INTEGER NOT NULL DEFAULT 0 CHECK(is_default IN (0, 1))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_atag_groups_default ON atag_groups(is_default) WHERE is_default = 1;
INSERT INTO atag_groups (name, is_default)
  SELECT 'Default', 1 WHERE NOT EXISTS (SELECT 1 FROM atag_groups WHERE is_default = 1);
)SQL";

// Existing tags are put in the default group before the triggers take over. From then on an insert
// without a group is filled in after the fact, and an update that sets the group to NULL is
// aborted.
constexpr std::string_view kTagGroupRules = R"SQL(
UPDATE atags SET group_id = (SELECT id FROM atag_groups WHERE is_default = 1) WHERE group_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_atags_group_id ON atags(group_id);
CREATE TRIGGER IF NOT EXISTS protect_default_tag_group_delete BEFORE DELETE ON atag_groups
WHEN OLD.is_default = 1
BEGIN SELECT RAISE(ABORT, 'Cannot delete Default'); END;
CREATE TRIGGER IF NOT EXISTS protect_default_tag_group_update BEFORE UPDATE ON atag_groups
WHEN NEW.is_default != OLD.is_default OR (OLD.is_default = 1 AND NEW.name != OLD.name)
BEGIN SELECT RAISE(ABORT, 'Cannot rename or replace Default'); END;
CREATE TRIGGER IF NOT EXISTS assign_default_tag_group AFTER INSERT ON atags
WHEN NEW.group_id IS NULL
BEGIN UPDATE atags SET group_id = (SELECT id FROM atag_groups WHERE is_default = 1) WHERE id = NEW.id; END;
CREATE TRIGGER IF NOT EXISTS require_tag_group BEFORE UPDATE OF group_id ON atags
WHEN NEW.group_id IS NULL
BEGIN SELECT RAISE(ABORT, 'Tag group is required'); END;
)SQL";

Status step17(Connection& c) {
  return in_transaction(c, [&]() -> Status {
    VYX_TRY_STATUS(c.exec(kTagGroups));
    // With foreign keys enforced, SQLite adds a REFERENCES column only if its default is NULL. The
    // column therefore cannot be NOT NULL, and the triggers that follow enforce the rule.
    // atag_groups has to exist by now because the rules look up its default row.
    VYX_TRY_STATUS(add_column(c, "atags", "group_id", "INTEGER REFERENCES atag_groups(id)", msg("")));
    return c.exec(kTagGroupRules);
  });
}

Status step18(Connection& c) {
  // The three columns arrive together or not at all.
  return in_transaction(c, [&]() -> Status {
    for (auto [col, decl] : {std::pair{"file_types", "INTEGER NOT NULL DEFAULT 7"},
                             {"small_image_filter", "INTEGER NOT NULL DEFAULT 0"},
                             {"excluded_folders", "TEXT NOT NULL DEFAULT '[]'"}})
      VYX_TRY_STATUS(add_column(c, "albums", col, decl, msg("")));
    return ok();
  });
}

Status step19(Connection& c) {
  return in_transaction(c, [&]() -> Status {
    for (auto col : {"cloud_only", "metadata_pending"})
      VYX_TRY_STATUS(add_column(c, "afiles", col, "INTEGER NOT NULL DEFAULT 0", msg("")));
    return ok();
  });
}

Status step20(Connection& c) {
  return in_transaction(c, [&]() -> Status {
    for (auto [col, decl] : {std::pair{"icc_profile", "TEXT"}, {"color_space", "TEXT"}, {"bit_depth", "INTEGER"}})
      VYX_TRY_STATUS(add_column(c, "afiles", col, decl, msg(fmt::format("Migration 20 failed adding {}: ", col))));
    // Uses the metadata_pending column from step 19, so the order of the two steps matters.
    VYX_TRY_STATUS(exec_or(c, "UPDATE afiles SET metadata_pending=1 WHERE file_type IN (1,3)",
                           "Migration 20 failed marking metadata pending: "));
    // Stored in the same transaction as the marking. If a later step fails, the next run does not
    // come back here and mark files whose flag was cleared meanwhile.
    return set_user_version_pragma(c, 20);
  });
}

// Names that differ only in letter case can stand side by side in the one-level table, but not
// as roots of the tree. Merge each such family into its oldest tag (lowest id) first, moving
// the file links and mapped XMP paths over, so that the unique root index can be created and
// no file loses a tag.
constexpr std::string_view kMergeCaseVariantTags = R"SQL(
CREATE TEMP TABLE atag_case_merge (old_id INTEGER PRIMARY KEY, keep_id INTEGER NOT NULL);
INSERT INTO atag_case_merge (old_id, keep_id)
  SELECT t.id, (SELECT MIN(k.id) FROM atags k WHERE k.name = t.name COLLATE NOCASE)
  FROM atags t
  WHERE t.id <> (SELECT MIN(k.id) FROM atags k WHERE k.name = t.name COLLATE NOCASE);
INSERT OR IGNORE INTO afile_tags (file_id, tag_id)
  SELECT ft.file_id, m.keep_id FROM afile_tags ft JOIN atag_case_merge m ON m.old_id = ft.tag_id;
DELETE FROM afile_tags WHERE tag_id IN (SELECT old_id FROM atag_case_merge);
)SQL";

// Kept apart from the merge because axmp_tag_paths may not exist, and a statement that names a
// missing table fails.
constexpr std::string_view kMergeCaseVariantPaths = R"SQL(
UPDATE axmp_tag_paths SET tag_id = (SELECT keep_id FROM atag_case_merge WHERE old_id = axmp_tag_paths.tag_id)
  WHERE tag_id IN (SELECT old_id FROM atag_case_merge);
)SQL";

// Runs last of the merge: the links and paths must have left the old tags, and both moves read the
// map that is dropped here.
constexpr std::string_view kMergeCaseVariantDone = R"SQL(
DELETE FROM atags WHERE id IN (SELECT old_id FROM atag_case_merge);
DROP TABLE atag_case_merge;
)SQL";

// Ids are copied, so rows that point at tags still match. The parent reference names atags, which
// is right once the new table takes that name. The counter is carried over so that ids of deleted
// tags are not handed out again: if the highest copied id is 31 but the old counter stood at 40,
// it becomes 40 and the next tag gets 41. Triggers on the old atags go away with that table.
constexpr std::string_view kTagTreeRebuild = R"SQL(
CREATE TABLE atags_tree (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  parent_id INTEGER REFERENCES atags(id) ON DELETE CASCADE
);
INSERT INTO atags_tree (id, name) SELECT id, name FROM atags;
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'atags_tree', 0 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'atags_tree');
UPDATE sqlite_sequence
  SET seq = MAX(seq, COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'atags'), 0))
  WHERE name = 'atags_tree';
DROP TABLE atags;
ALTER TABLE atags_tree RENAME TO atags;
DROP TRIGGER IF EXISTS protect_default_tag_group_delete;
DROP TRIGGER IF EXISTS protect_default_tag_group_update;
DROP TABLE IF EXISTS atag_groups;
)SQL";

// Replaces the flat tag table with one that has parents; where parent_id already exists, only the
// indexes are ensured. Enforcement is off meanwhile because SQLite's DROP TABLE otherwise deletes
// the rows first, which would set off the foreign key actions of tables that reference atags.
Status step21(Connection& c) {
  VYX_TRY(bool tree, table_has_column(c, "atags", "parent_id"));
  if (tree) return ensure_tag_tree_indexes(c);
  VYX_TRY(std::int64_t fk, sqlite::query_value<std::int64_t>(c, "PRAGMA foreign_keys"));
  // Must change outside the transaction: SQLite ignores it inside one.
  VYX_TRY_STATUS(set_foreign_keys_pragma(c, 0));
  // Held in a variable and not returned at once, so that the foreign key setting is restored after
  // a failure as well.
  Status result = in_transaction(c, [&]() -> Status {
    // With tags 3 "Sea", 8 "sea" and 11 "SEA", the map sends 8 and 11 to 3. NOCASE folds ASCII
    // letters only, so names that differ in the case of other letters stay separate.
    VYX_TRY_STATUS(c.exec(kMergeCaseVariantTags));
    VYX_TRY(std::optional<std::int64_t> has_paths,
            sqlite::query_optional<std::int64_t>(
                c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'axmp_tag_paths'"));
    if (has_paths) VYX_TRY_STATUS(c.exec(kMergeCaseVariantPaths));
    VYX_TRY_STATUS(c.exec(kMergeCaseVariantDone));
    VYX_TRY_STATUS(c.exec(kTagTreeRebuild));
    VYX_TRY_STATUS(ensure_tag_tree_indexes(c));
    return set_user_version_pragma(c, 21);
  });
  if (auto s = set_foreign_keys_pragma(c, fk); !s) return s;
  return result;
}

Status step22(Connection& c) {
  return in_transaction(c, [&]() -> Status {
    for (auto col : {"e_title", "e_headline"}) VYX_TRY_STATUS(add_column(c, "afiles", col, "TEXT", msg("")));
    return set_user_version_pragma(c, 22);
  });
}

Status step23(Connection& c) {
  return in_transaction(c, [&]() -> Status {
    // Tags that exist already read NULL as their source.
    VYX_TRY_STATUS(add_column(c, "atags", "source", "TEXT", msg("Migration 23 failed: ")));
    return set_user_version_pragma(c, 23);
  });
}

// An entry fills either `batch` or `step`. run_migrations looks at `step` first, and a nullptr
// makes it empty, which selects the batch.
struct Migration {
  std::int32_t version;
  std::string_view title;
  std::string_view batch;                   // steps 1, 10 and 24
  std::function<Status(Connection&)> step;  // the others
};

// Must stay in ascending order, since the last entry run supplies the number that is stored. Gaps
// are harmless: a database at 5 or at 7 goes on with 9.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1, "Create deduplication tables", schema::kDedupTables, nullptr},
      {2, "Add afiles.format_label column", {}, step2},
      {3, "Add thumbnail cache metadata columns", {}, step3},
      {4, "Add last_scan_time for file and album sync", {}, step4},
      {5, "Post v0.2.2 schema updates", {}, step5},
      {9, "Post v0.2.4 schema updates", {}, step9},
      {10, "Create visual similarity review tables", schema::kSimilarityTables, nullptr},
      {11, "Add file culling status", {}, step11},
      {12, "Cache direct subfolder state on folders", {}, step12},
      {13, "Persist folder filesystem identity", {}, step13},
      {14, "Store scan totals", {}, step14},
      {15, "Persist visual similarity keep state", {}, step15},
      {16, "Add motion photo offset", {}, step16},
      {17, "Add tag groups and persistent ordering", {}, step17},
      {18, "Album scan scope and pixel filters", {}, step18},
      {19, "Cloud-only file state", {}, step19},
      {20, "Stored image color profile, color space and bit depth", {}, step20},
      {21, "Replace tag groups with hierarchical tags", {}, step21},
      {22, "Stored metadata title and headline", {}, step22},
      {23, "Record tag creation source", {}, step23},
      {24, "Index search exclusions by album", schema::kExcludedAlbumIndex, nullptr},
  };
  return list;
}

}  // namespace

Result<bool> table_has_column(const Connection& c, std::string_view table, std::string_view column) {
  VYX_TRY(sqlite::Statement st, c.prepare(fmt::format("PRAGMA table_info({})", table)));
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) return false;
    // In table_info rows, column 0 is the position and column 1 the name.
    VYX_TRY(std::string name, st.row().get<std::string>(1));
    if (name == column) return true;
  }
}

Status set_foreign_keys_pragma(Connection& c, std::int64_t value) {
  return c.exec(fmt::format("PRAGMA foreign_keys={}", value));
}

// SQLite keeps this number in the database file and writes it as part of the open transaction, so
// a rollback restores the old one.
Status set_user_version_pragma(Connection& c, std::int32_t version) {
  return c.exec(fmt::format("PRAGMA user_version={}", version));
}

Result<std::int32_t> read_user_version(const Connection& c) {
  return sqlite::query_value<std::int32_t>(c, "PRAGMA user_version;");
}

Status ensure_tag_tree_indexes(Connection& c) { return c.exec(schema::kTagTreeIndexes); }

// Stops at the first failing step. Starting from 13, a failure in 18 leaves 13 stored and the next
// run begins at 14 again; starting from 19, a failure in 22 leaves 21, because steps 20 and 21
// stored their own numbers.
Status run_migrations(Connection& c) {
  VYX_TRY(std::int32_t current, read_user_version(c));
  diag::out("Current DB version: {}", current);
  std::int32_t applied = current;
  for (const auto& m : migrations()) {
    // Compares with the number read at the start, which the loop does not change. A database
    // numbered above the list skips it all and keeps its number.
    if (m.version <= current) continue;
    diag::out("Applying migration {}: {}", m.version, m.title);
    if (m.step) VYX_TRY_STATUS(m.step(c));
    else VYX_TRY_STATUS(run_batch(c, m.batch, m.version));
    applied = m.version;
  }
  // Covers the steps that do not store their number themselves, among them 24.
  if (applied > current) {
    if (auto s = c.exec(fmt::format("PRAGMA user_version = {};", applied)); !s)
      return failf("Failed to update user_version: {}", s.error());
    diag::out("Database successfully migrated to version {}", applied);
  } else {
    diag::out("Database is up to date.");
  }
  return ok();
}

}  // namespace vyx::db
