#include "t_cache_storage/cache_cleanup.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/thumbnail_rows.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

// The current library through the pool; any other through a connection of its own, inside the
// operation gate so that a storage move cannot take the file away meanwhile.
Result<std::set<std::string, std::less<>>> referenced_keys_of(const std::string& library_id, bool current) {
  if (current) {
    VYX_TRY(db::PooledConnection c, db::open_pooled_connection());
    return db::load_referenced_thumb_keys(*c);
  }
  VYX_TRY_STATUS(db::begin_db_operation());
  db::DbOperationHold hold;
  VYX_TRY(std::string path, db::db_path_for_library(library_id));
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!conn) return failf("Failed to open library DB: {}", conn.error().text);
  return db::load_referenced_thumb_keys(*conn);
}

bool is_thumbnail_extension(std::string_view ext) {
  for (auto e : THUMBNAIL_CACHE_EXTENSIONS)
    if (ext == e) return true;
  return false;
}

// Whether the file is old enough to be nobody's thumbnail in the making.
bool old_enough(const fs::path& file, const Clock& clock) {
  std::error_code ec;
  auto written = fs::last_write_time(file, ec);
  if (ec) return false;
  auto written_ms = std::chrono::duration_cast<UnixMillis>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  auto now = clock.now_unix();
  return written_ms <= now && now - written_ms >= kUnusedThumbnailMinAge;
}

}  // namespace

Result<ThumbnailCacheCleanupResult> clean_thumb_cache_blocking(std::optional<std::string> library_id,
                                                                const Clock& clock) {
  std::string current = get_current_library_key();
  std::string library = library_id && !library_id->empty() ? *library_id : current;
  // The id becomes a folder name below the root: it must not lead anywhere else.
  if (!is_plain_path_name(library)) return fail(std::string(kInvalidLibraryId));
  VYX_TRY(auto keys, referenced_keys_of(library, library == current));

  VYX_TRY(ThumbnailCacheGuard guard, lock_thumbnail_cache());
  VYX_TRY(fs::path root, resolve_thumbnail_root());
  fs::path folder = library_cache_folder(root, library);
  ThumbnailCacheCleanupResult result;
  std::error_code ec;
  // A linked library folder leads outside the cache: nothing there is ours to delete.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return result;

  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return result;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec) || entry_ec) continue;
    const fs::path& file = it->path();
    std::string ext = file.extension().string();
    if (ext.size() < 2 || !is_thumbnail_extension(std::string_view(ext).substr(1))) continue;
    if (keys.contains(file.stem().string())) continue;
    if (!old_enough(file, clock)) continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    if (fs::remove(file, entry_ec) && !entry_ec) {
      ++result.files_removed;
      result.bytes_freed += size;
    }
  }
  return result;
}

}  // namespace vyx::cache
