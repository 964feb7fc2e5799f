// The library database at schema version 24: the creation statements of the base schema (run
// one by one in autocommit mode), the objects created after the migrations (tag tree indexes,
// the XMP change tracking and its triggers) and the definitions the migrations share.
// Every statement can be repeated harmlessly (CREATE … IF NOT EXISTS).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "t_sqlite/xmp_dirty.hpp"

namespace vyx::db::schema {

inline constexpr int kVersion = 24;

// One base statement (a few entries are batches of CREATE … IF NOT EXISTS statements); `ignore_failure` marks the column additions that fail harmlessly when
// the column already exists.
struct BaseStatement {
  std::string_view sql;
  bool ignore_failure = false;
  // When set, the statement runs only when this column exists in the table it names
  // ("table.column"): an index on a column that a later migration adds.
  std::string_view needs_column = {};
};

// The base schema in creation order.
const std::vector<BaseStatement>& base_statements();

// Statement batches run after the migrations, in order.
const std::vector<std::string>& post_migration_batches();

// Shared definitions (also used by the migrations).
extern const std::string_view kDedupTables;        // file_hashes, duplicate_groups, items
extern const std::string_view kCollectionTables;   // acollections, acollections_files
extern const std::string_view kFolderScanState;    // folder_scan_state
extern const std::string_view kSimilarityTables;   // similarity_* (is_keep included)
extern const std::string_view kTagTreeIndexes;     // idx_atags_parent, unique names, axmp_tag_paths
extern const std::string_view kExcludedAlbumIndex; // idx_afolders_excluded_album

// The change-tracking trigger of one afiles column, setting its bit in axmp_imports.dirty.
std::string column_dirty_trigger(std::string_view column, XmpDirty dirty);
// The tag-link trigger for "INSERT"/"NEW" or "DELETE"/"OLD".
std::string tag_link_dirty_trigger(std::string_view event, std::string_view row);

}  // namespace vyx::db::schema
