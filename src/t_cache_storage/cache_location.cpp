/*
 * Keeps the configured custom root in one process-wide cell and answers the thumbnail root from
 * it. The first resolve_thumbnail_root fills the cell from the configuration, and a cache move
 * replaces it through switch_thumbnail_root. Both use the configuration while they hold the cell's
 * mutex, so that mutex comes before the config lock; taking the two the other way round could
 * deadlock.
 */
#include "t_cache_storage/cache_location.hpp"

#include <mutex>
#include <system_error>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}

RootCell& root_cell() {
  static RootCell cell;
  return cell;
}

}  // namespace

Result<fs::path> get_local_cache_dir() {
  auto dir = config::app_data_dir();
  if (!dir) return fail(std::string(kLocalCacheDirUnavailable));
  return *dir;
}

RootCell thumbnail_root_cell() {
  std::lock_guard lock(root_mutex());
  return root_cell();
}

void set_thumbnail_root(std::optional<std::string> custom) {
  std::lock_guard lock(root_mutex());
  root_cell() = RootCell{true, std::move(custom)};
}

Status switch_thumbnail_root(const std::optional<std::string>& custom) {
  std::lock_guard lock(root_mutex());
  {
    VYX_TRY(config::ConfigLock held, config::lock_config());
    VYX_TRY(config::AppConfig cfg, config::load_app_config(held));
    cfg.thumbnail_cache_dir = custom;
    VYX_TRY_STATUS(config::save_app_config(held, cfg));
  }
  // Reached only when the save succeeded; a failure returns above with the cell untouched.
  root_cell() = RootCell{true, custom};
  return ok();
}

void forget_thumbnail_root() {
  std::lock_guard lock(root_mutex());
  root_cell() = RootCell{};
}

Result<fs::path> resolve_thumbnail_root() {
  std::optional<std::string> custom;
  {
    std::lock_guard lock(root_mutex());
    if (!root_cell().loaded) {
      // A failed read leaves the cell unloaded, so the next call tries again.
      VYX_TRY(config::AppConfig cfg, config::read_app_config());
      root_cell() = RootCell{true, cfg.thumbnail_cache_dir};
    }
    custom = root_cell().custom;
  }
  // The folder test works on a copy, outside the mutex, so a slow drive does not hold up other
  // users of the cell.
  if (!custom) return get_local_cache_dir();
  std::error_code ec;
  if (!fs::is_directory(*custom, ec)) return fail(std::string(kCustomRootUnavailable));
  return fs::path(*custom);
}

std::shared_mutex& thumbnail_cache_lock() {
  static std::shared_mutex m;
  return m;
}

Result<ThumbnailCacheGuard> lock_thumbnail_cache() {
  // Our locks do not poison, so the shared hold always comes once the move lets go.
  return ThumbnailCacheGuard(std::shared_lock(thumbnail_cache_lock()));
}

fs::path library_cache_folder(const fs::path& root, std::string_view library_id) {
  return root / std::string(library_id);
}

}  // namespace vyx::cache
