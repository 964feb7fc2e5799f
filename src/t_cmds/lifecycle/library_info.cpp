// The sizes of one library: its database file, its file rows and its cached thumbnails.
#include <limits>
#include <system_error>

#include "t_cache_storage/cache_location.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/library_totals.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::lifecycle {

namespace fs = std::filesystem;

namespace {

void add_saturating(std::int64_t& sum, std::uintmax_t bytes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (bytes > static_cast<std::uintmax_t>(kMax - sum)) {
    sum = kMax;
  } else {
    sum += static_cast<std::int64_t>(bytes);
  }
}

// Counts and sizes of the file rows; zeros when the query fails (a file that is not a library
// database yet, for example).
Status count_files(const std::string& path, LibraryInfo& info) {
  VYX_TRY(std::optional<db::FileTotals> totals, db::read_library_file_totals(path));
  if (totals) {
    info.file_count = totals->count;
    info.total_size = totals->total_size;
  }
  return ok();
}

}  // namespace

std::int64_t thumbnail_folder_size(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return 0;
  std::int64_t sum = 0;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext != ".jpg" && ext != ".png") continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    add_saturating(sum, size);
  }
  return sum;
}

Result<LibraryInfo> library_info_blocking(const std::string& id) {
  LibraryInfo info;
  {
    VYX_TRY_STATUS(db::begin_db_operation());
    db::DbOperationHold hold;
    // Only registered libraries: asking about anything else must not make a database file.
    VYX_TRY(config::AppConfig cfg, config::read_app_config());
    if (!cfg.find_library(id)) return fail(std::string(config::kLibraryNotFound));
    VYX_TRY(info.db_file_path, db::db_path_for_library(id));

    std::error_code ec;
    auto status = fs::status(info.db_file_path, ec);
    if (!ec && fs::is_regular_file(status)) {
      auto size = fs::file_size(info.db_file_path, ec);
      if (!ec) info.db_file_size = static_cast<std::int64_t>(size);
      VYX_TRY_STATUS(count_files(info.db_file_path, info));
    }
  }

  if (auto held = cache::lock_thumbnail_cache()) {
    if (auto root = cache::resolve_thumbnail_root())
      info.thumb_cache_size = thumbnail_folder_size(cache::library_cache_folder(*root, id));
  }
  return info;
}

}  // namespace vyx::lifecycle
