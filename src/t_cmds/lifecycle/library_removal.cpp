// Removing a library: the registry entry first, then its database files and thumbnail folders.
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/diag.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::lifecycle {

namespace fs = std::filesystem;

namespace {

// Gives a path one spelling so that two paths can be compared as text. Links are resolved for the
// part that exists; if that fails, the path is only normalised lexically. The empty component at
// the end leaves a trailing separator, which covers() depends on.
fs::path comparable(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : c.lexically_normal()) / "";
}

// Whether `dir` is `folder` or one of its ancestors.
bool covers(const fs::path& dir, const fs::path& folder) {
  // The trailing separators make this prefix test stop at folder borders: "/a/lib/" is a prefix of
  // "/a/lib/x/" but not of "/a/library/". Equal folders match too.
  const std::string d = comparable(dir).string();
  const std::string f = comparable(folder).string();
  return f.compare(0, d.size(), d) == 0;
}

std::vector<fs::path> program_folders() {
  std::vector<fs::path> folders;
  if (auto data = config::app_data_dir()) {
    folders.push_back(*data);
    folders.push_back(*data / std::string(config::kLibrariesFolderName));
  }
  if (auto cfg = config::read_app_config()) {
    if (cfg->db_storage_dir) folders.emplace_back(*cfg->db_storage_dir);
    if (cfg->thumbnail_cache_dir) folders.emplace_back(*cfg->thumbnail_cache_dir);
  }
  return folders;
}

}  // namespace

Status remove_library_cache_folder(const fs::path& dir) {
  for (const fs::path& own : program_folders())
    if (covers(dir, own)) return failf("Refusing to delete '{}': it holds the program's own files", dir.string());
  return cache::remove_dir_tree_if_present(dir);
}

CacheCleanupCursor::CacheCleanupCursor(std::string library_id, std::vector<CleanupRoot> roots, RemoveTree remove)
    : library_id_(std::move(library_id)), roots_(std::move(roots)), remove_(std::move(remove)) {}

// The index advances before the root is used, so a failing root is reported once and the next call
// goes on with the one after it. Roots cleaned without error are passed over within the same call.
std::optional<std::string> CacheCleanupCursor::next_cache_cleanup_failure() {
  while (next_ < roots_.size()) {
    const CleanupRoot& root = roots_[next_++];
    if (!root) return root.error();
    if (auto removed = remove_(cache::library_cache_folder(*root, library_id_)); !removed) return removed.error();
  }
  return std::nullopt;
}

// Errors from unregistering or from finding the database path end the removal; after that,
// failures are only logged, because the registry entry is already gone. The exclusive lock is held
// to the end, so no library switch can run in between.
Status remove_library_blocking(const std::string& id) {
  std::unique_lock lock(config::library_lock());
  // Only an id the registry holds gets this far, so it is a checked, plain folder name.
  VYX_TRY_STATUS(config::unregister_library(id));
  VYX_TRY(std::string db_path, db::db_path_for_library(id));

  // Idle connections may still be open on the removed file; close them before it goes.
  db::clear_pooled_connections();
  const fs::path db_file(db_path);
  // SQLite keeps its write-ahead log and shared-memory file beside the database: for "x.db" the
  // loop visits "x.db", "x.db-wal" and "x.db-shm". A failure on one does not stop the others.
  for (const fs::path& file : {db_file, fs::path(db_file).replace_extension("db-wal"),
                               fs::path(db_file).replace_extension("db-shm")}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      diag::err("Library {} database cleanup failed: {}: {}", id, file.string(), platform::sys_error(ec.value()).message);
  }

  std::vector<std::string> failures;
  if (auto held = cache::lock_thumbnail_cache(); !held) {
    failures.push_back(held.error());
  } else {
    std::vector<CleanupRoot> roots;
    // A root that cannot be resolved stays in the list as its error, so the cursor reports it and
    // still cleans the other root.
    roots.push_back(cache::resolve_thumbnail_root());
    roots.push_back(cache::get_local_cache_dir());
    // Without a custom root both are one folder: clean it once.
    if (roots[0] && roots[1] && comparable(*roots[0]) == comparable(*roots[1])) roots.pop_back();
    CacheCleanupCursor cursor(id, std::move(roots), remove_library_cache_folder);
    while (auto failure = cursor.next_cache_cleanup_failure()) failures.push_back(std::move(*failure));
  }
  for (const std::string& failure : failures) diag::err("Library {} cache cleanup failed: {}", id, failure);
  return ok();
}

}  // namespace vyx::lifecycle
