/*
 * Works out database file paths from an exchangeable configuration source and remembers the last
 * current path with the source version it belongs to. A lookup for the current library tries, in
 * order, the migration refusal, the thread's scoped path, the kept path and a fresh configuration
 * read. The source and the kept path have separate mutexes, and neither is held while a source
 * callback runs.
 */
#include "t_sqlite/db_paths.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

namespace {
std::mutex source_mu;
// Call with source_mu held. The object is never deleted, so it stays usable while other statics
// are destroyed at exit.
DbConfigSource& source() {
  static DbConfigSource* s = new DbConfigSource(default_db_config_source());
  return *s;
}
// Returns a copy, so callers run its callbacks after source_mu is released and a concurrent
// exchange cannot pull them away.
DbConfigSource current_source() {
  std::lock_guard lock(source_mu);
  return source();
}

// The current library's path as last worked out, and the source's version it came from.
struct KeptPath {
  std::uint64_t version = 0;  // 0: nothing kept
  std::string path;
};
std::mutex kept_mu;
KeptPath kept_path;  // guarded by kept_mu

// The path a scope of this thread vouches for, if any.
thread_local const std::string* scoped_path = nullptr;

void forget_kept_path() {
  std::lock_guard lock(kept_mu);
  kept_path = {};
}
}  // namespace

DbConfigSource default_db_config_source() {
  return DbConfigSource{
      []() -> Result<DbConfig> {
        VYX_TRY(config::AppConfig cfg, config::read_app_config());
        return DbConfig{std::move(cfg.db_storage_dir), std::move(cfg.current_library_id)};
      },
      [] { return config::libraries_dir(); }, [] { return config::settled_app_config_version(); },
      [] { return config::settled_app_config_version_now(); }};
}

DbConfigSource set_db_config_source(DbConfigSource s) {
  DbConfigSource old;
  {
    std::lock_guard lock(source_mu);
    old = std::exchange(source(), std::move(s));
  }
  // Version numbers of two sources are not comparable: if both answered 7, the old source's path
  // would pass for the new one's.
  forget_kept_path();
  return old;
}

Result<std::string> ensure_db_storage_dir(const DbConfig& config) {
  if (config.db_storage_dir) {
    std::filesystem::path dir(*config.db_storage_dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return failf("Failed to create database storage directory: {}", ec.message());
    return dir.string();
  }
  VYX_TRY(std::filesystem::path dir, current_source().libraries_dir());
  return dir.string();
}

Result<std::string> library_db_file_path(const DbConfig& config, const std::string& library_id) {
  VYX_TRY(std::string dir, ensure_db_storage_dir(config));
  return (std::filesystem::path(dir) / (library_id + ".db")).string();
}

Result<std::string> db_path_for_library(const std::string& library_id) {
  if (db_storage_migration_active()) return fail(ErrorCode::busy, std::string(kMigrationInProgress));
  VYX_TRY(DbConfig config, current_source().read());
  return library_db_file_path(config, library_id);
}

// Keeps only the address, so the string must outlive the scope. Scopes may nest if they end in
// reverse order on the thread that made them, each restoring the one before.
CurrentDbPathScope::CurrentDbPathScope(const std::string& path) : previous_(std::exchange(scoped_path, &path)) {}
CurrentDbPathScope::~CurrentDbPathScope() { scoped_path = previous_; }

Result<std::string> current_db_path() {
  if (db_storage_migration_active()) return fail(ErrorCode::busy, std::string(kMigrationInProgress));
  if (scoped_path) return *scoped_path;
  const DbConfigSource src = current_source();
  std::uint64_t version = 0;
  if (src.version) {
    VYX_TRY(version, src.version());
    // 0 must not reach the comparison: an empty KeptPath also has version 0 and would match with
    // an empty path.
    if (version != 0) {
      std::lock_guard lock(kept_mu);
      if (kept_path.version == version) return kept_path.path;
    }
  }
  VYX_TRY(DbConfig config, src.read());
  VYX_TRY(std::string path, library_db_file_path(config, config.current_library_id));
  // The version is asked again after the read: what was read may be newer than it.
  if (src.version && version != 0) {
    auto after = src.version();
    // With 7 before the read and 8 after it, nothing is kept; this call still returns its path and
    // the next one works it out again. A failed second query is treated alike.
    if (after && *after == version) {
      std::lock_guard lock(kept_mu);
      kept_path = KeptPath{version, path};
    }
  }
  return path;
}

std::optional<std::string> current_db_path_now() {
  if (db_storage_migration_active()) return std::nullopt;
  if (scoped_path) return *scoped_path;
  const DbConfigSource src = current_source();
  if (!src.version_now) return std::nullopt;
  const std::optional<std::uint64_t> version = src.version_now();
  if (!version || *version == 0) return std::nullopt;
  // This lock is held elsewhere only to compare, copy or replace the kept path, never during a
  // configuration read, so the wait is brief.
  std::lock_guard lock(kept_mu);
  if (kept_path.version != *version) return std::nullopt;
  return kept_path.path;
}

std::string database_file_of_connection(const sqlite::Connection& c) {
  auto st = c.prepare("PRAGMA database_list");
  if (!st) return {};
  auto has = st->step();
  if (!has || !*has) return {};
  // Column 2 of database_list is the file, and the first row is the main database; an in-memory
  // database has no file name there.
  auto file = st->row().get<std::optional<std::string>>(2);
  if (!file || !*file) return {};
  return **file;
}

}  // namespace vyx::db
