// Moving every library database to another folder (or back to the default `libraries` folder),
// and the guard that refuses a move while other work uses the databases.
//
// The move holds the storage-migration gate for its whole run (no database operation starts
// meanwhile), copies each library's database through a temporary file in the target folder,
// records the new folder in the configuration, and only then deletes the old files. Database
// files that already lie in the target folder under a library's name are never deleted: they
// are renamed aside ("{id}.replaced-{uuid}.db" with its -wal and -shm) and the result says so.
// The caller holds `library_lock` exclusively.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

inline constexpr std::string_view kIndexingRunning = "Cannot change database storage while library indexing is running.";
inline constexpr std::string_view kFaceIndexingRunning = "Cannot change database storage while face indexing is running.";
inline constexpr std::string_view kThumbnailsRunning =
    "Cannot change database storage while thumbnails are still being generated.";

struct DbStorageChangeResult {
  std::string path;                           // the canonical new folder
  std::vector<std::string> cleanup_warnings;  // old files not deleted; target files kept aside
};

// What else is running that a storage change must wait for.
struct StorageActivity {
  bool face_indexing_running = false;
  bool thumbnails_pending = false;
};
// The first refusal of: a migration already running, indexing recorded in the current library's
// state (an unreadable state passes), face indexing, thumbnail regenerations.
Status check_db_storage_change_allowed(const StorageActivity& activity);

// Moves the databases to `target` (absent: the default folder, and `db_storage_dir` removed).
Result<DbStorageChangeResult> move_database_storage(const std::optional<std::string>& target);
// Empties the pool and opens the current library at its new place; a failure is only printed.
void reopen_db_after_storage_change();

}  // namespace vyx::db

template <>
struct vyx::json::Record<vyx::db::DbStorageChangeResult> {
  using T = vyx::db::DbStorageChangeResult;
  static constexpr std::string_view name = "DbStorageChangeResult";
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("cleanupWarnings", &T::cleanup_warnings));
};
extern template struct vyx::json::Codec<vyx::db::DbStorageChangeResult>;
