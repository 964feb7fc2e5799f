// Where the library databases and the thumbnail cache live, and moving the databases.
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "platform/file_info.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/storage_activity.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/storage_move.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cmds {

namespace {

namespace fs = std::filesystem;

// Answers where things are stored and carries out a change of the database folder. The location
// queries read the configuration afresh on each call and answer directly. Both changes share
// change_db_storage, which asks the storage guard first and then moves and reopens on the blocking
// pool. The structs hold the answers, and the json::Record specialisations below them fix the
// field names the interface sees.
struct CacheLocation {
  std::string path;
  bool custom = false;
  bool available = true;
};

// db_file_size is in bytes; 0 stands for an empty database as well as for one whose file is not
// there.
struct DbStorageInfo {
  std::string library_id, library_name;
  std::int64_t db_file_size = 0;
};

// file_type is filled only for a directory, so for an ordinary database file it stays empty.
struct StorageFileInfo {
  std::string file_path, file_name;
  std::optional<std::string> file_type;
  std::optional<std::int64_t> created, modified;
  std::int64_t file_size = 0;
  std::int64_t inode = 0;
};

Result<CacheLocation> thumbnail_cache_location() {
  VYX_TRY(config::AppConfig cfg, config::read_app_config());
  if (cfg.thumbnail_cache_dir) {
    std::error_code ec;
    // The error_code overload does not throw: a configured folder that is gone or unreachable
    // gives available = false, and its path is still reported.
    return CacheLocation{*cfg.thumbnail_cache_dir, true, fs::is_directory(*cfg.thumbnail_cache_dir, ec)};
  }
  VYX_TRY(fs::path local, cache::get_local_cache_dir());
  return CacheLocation{local.string(), false, true};
}

Result<std::string> db_storage_dir() {
  VYX_TRY(config::AppConfig cfg, config::read_app_config());
  return db::ensure_db_storage_dir(db::DbConfig{cfg.db_storage_dir, cfg.current_library_id});
}

// Checks ec after file_size too, since the file can vanish between the two calls; on error
// file_size returns the largest unsigned value, which the cast would turn into -1.
std::int64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

// Keeps the order of the configuration. A library whose path cannot be worked out fails the whole
// list, while a missing file only gives its entry size 0.
Result<std::vector<DbStorageInfo>> db_storage_info() {
  VYX_TRY(config::AppConfig cfg, config::read_app_config());
  std::vector<DbStorageInfo> list;
  for (const config::Library& lib : cfg.libraries) {
    VYX_TRY(std::string path, db::db_path_for_library(lib.id));
    list.push_back({lib.id, lib.name, size_or_zero(path)});
  }
  return list;
}

// duration_cast cuts toward zero: 1.9 s after the epoch gives 1, and 0.5 s before it gives 0.
std::optional<std::int64_t> unix_seconds(const platform::FileTime& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Result<StorageFileInfo> storage_file_info() {
  auto path = db::current_db_path();
  if (!path) return failf("Failed to get the database file path: {}", path.error());
  auto st = platform::stat_path(*path);
  if (!st) return failf("Failed to get the database file size: {}", st.error().message);
  StorageFileInfo info;
  info.file_path = *path;
  info.file_name = utils::final_name(*path).value_or("");
  if (st->kind == platform::EntryKind::directory) info.file_type = "dir";
  // Not every file system records a creation time, so created may stay empty while modified is
  // always set.
  if (st->created) info.created = unix_seconds(*st->created);
  info.modified = unix_seconds(st->modified);
  info.file_size = static_cast<std::int64_t>(st->size);
  info.inode = platform::identity_value(st->identity);
  return info;
}

// Both storage changes: the guard, then the move and the reopen under the exclusive library
// lock, on the blocking pool.
Later change_db_storage(Call& call, FaceIndexingStatus& face, std::optional<std::string> target) {
  // Asked before any work is queued. A refusal is answered here through the taken reply, so the
  // Later returned is an empty one.
  if (auto allowed = db::check_db_storage_change_allowed(activity_of(face)); !allowed) {
    call.take_reply().error(allowed.error());
    return Later{};
  }
  return call.blocking([target = std::move(target)]() -> Result<db::DbStorageChangeResult> {
    // Taken before the move and held until the job returns, so holders of the shared lock, such as
    // get_file_thumbs_blocking, never see the databases half moved.
    std::unique_lock lock(config::library_lock());
    VYX_TRY(db::DbStorageChangeResult moved, db::move_database_storage(target));
    // Reached only when the move succeeded, because VYX_TRY returns early on an error.
    db::reopen_db_after_storage_change();
    return moved;
  });
}

}  // namespace

}  // namespace vyx::cmds

// A specialisation must stand in a namespace enclosing its template, so vyx::cmds is closed here
// and opened again for the command bodies.
template <>
struct vyx::json::Record<vyx::cmds::CacheLocation> {
  using T = vyx::cmds::CacheLocation;
  static constexpr std::string_view name = "CacheLocation";
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("custom", &T::custom), required("available", &T::available));
};

template <>
struct vyx::json::Record<vyx::cmds::DbStorageInfo> {
  using T = vyx::cmds::DbStorageInfo;
  static constexpr std::string_view name = "DbStorageInfo";
  static constexpr auto fields = std::make_tuple(required("libraryId", &T::library_id),
                                                 required("libraryName", &T::library_name),
                                                 required("dbFileSize", &T::db_file_size));
};

template <>
struct vyx::json::Record<vyx::cmds::StorageFileInfo> {
  using T = vyx::cmds::StorageFileInfo;
  // The record name and the snake_case keys differ from the C++ type name and from the camelCase
  // of DbStorageInfo; they are part of the answer's form.
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields = std::make_tuple(
      required("file_path", &T::file_path), required("file_name", &T::file_name),
      optional("file_type", &T::file_type), optional("created", &T::created), optional("modified", &T::modified),
      required("file_size", &T::file_size), required("inode", &T::inode));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(storage) {
  bodies.on("get_thumbnail_cache_location", [](Call&) { return thumbnail_cache_location(); });
  bodies.on("get_db_storage_dir", [](Call&) { return db_storage_dir(); });
  bodies.on("is_using_custom_db_storage", [](Call&) -> Result<bool> {
    VYX_TRY(config::AppConfig cfg, config::read_app_config());
    // Tells only whether a folder is configured, not whether it exists.
    return cfg.db_storage_dir.has_value();
  });
  bodies.on("change_db_storage_dir", [](Call& call, std::string new_dir, State<FaceIndexingStatus> face) {
    return change_db_storage(call, *face, std::move(new_dir));
  });
  bodies.on("reset_db_storage_dir", [](Call& call, State<FaceIndexingStatus> face) {
    // No target means the reset; otherwise the path is the same as for a new folder.
    return change_db_storage(call, *face, std::nullopt);
  });
  bodies.on("get_db_storage_info", [](Call&) { return db_storage_info(); });
  bodies.on("get_storage_file_info", [](Call&) { return storage_file_info(); });
}

}  // namespace vyx::cmds
