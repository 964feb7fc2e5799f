/*
 * Answers a folder view's request in one pass: find the folder and its album, take the album's
 * sync lock, collect candidate files, filter them, then sort them. Candidates come from the
 * database, or from a directory listing whose accepted files go through the upsert, so merely
 * viewing a folder can write to the library. Both sources pass the same filter and sort. The
 * library lock is held shared until the answer is ready.
 */
#include "t_cmds/indexing/folder_files.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/clock.hpp"
#include "core/diag.hpp"
#include "t_cmds/indexing/folder_listing.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

// Kinds 1, 2 and 3 become mask bits 1, 2 and 4, so a mask of 5 means images and RAW. An unknown
// kind gives 0, which matches no mask.
std::int64_t kind_bit(std::int64_t kind) { return kind == 1 ? 1 : kind == 2 ? 2 : kind == 3 ? 4 : 0; }

// The folder's direct files recorded from the disk.
std::vector<db::AFile> record_listing(const IndexingServices& services, const db::Album& album, std::int64_t folder_id, const std::string& folder_path,
                                      FolderFiles& counts) {
  std::vector<db::AFile> out;
  auto entries = list_visible_entries(folder_path);
  if (!entries) return out;
  const UnixMillis now = system_clock().now_unix();
  for (const ListedEntry& e : *entries) {
    if (e.is_folder || e.is_link) continue;
    const std::string path = e.path.string();
    const auto kind = utils::file_type_from_extension(e.path);
    if (!kind || !db::album_accepts_file_type(static_cast<std::int32_t>(album.file_types), *kind)) continue;
    auto small = fix_image_dimensions(album, path, *kind);
    if (!small) {
      diag::err("Failed to retain excluded image: {}", small.error());
      continue;
    }
    // A number here means the file is neither upserted nor shown, and only adds to `updated`.
    // Without one the file goes on to the upsert.
    if (*small) {
      counts.updated += static_cast<std::uint32_t>(**small);
      continue;
    }
    auto recorded = upsert_file_from_path(services, folder_id, path, *kind, now);
    if (!recorded) {
      diag::err("Failed to add file to DB: {} ({})", path, recorded.error());
      continue;
    }
    if (recorded->outcome == UpsertOutcome::Inserted) ++counts.added;
    if (recorded->outcome == UpsertOutcome::Updated) ++counts.updated;
    out.push_back(std::move(recorded->file));
  }
  return out;
}

std::vector<db::AFile> filter(std::vector<db::AFile> files, const db::Album& album, std::int64_t file_type) {
  // Collected in a pass of its own, because a video may come before its photo. Photos dropped
  // below count too: with a view mask of 2 (videos), a Live Photo's video stays hidden.
  std::set<std::int64_t> companions;
  for (const db::AFile& f : files)
    if (f.live_photo_video_id) companions.insert(*f.live_photo_video_id);
  std::vector<db::AFile> out;
  for (db::AFile& f : files) {
    const std::int64_t kind = f.file_type.value_or(0);
    // A file with no recorded kind passes the album's mask here but fails any view mask above 0
    // further down.
    if (f.file_type && (album.file_types & kind_bit(kind)) == 0) continue;
    const std::int64_t w = f.width.value_or(0), h = f.height.value_or(0);
    // Both sides must be below the limit: with 200, 150 x 150 is dropped and 150 x 300 stays.
    // Images of unknown size stay as well, and a limit of 0 drops nothing.
    if (kind != utils::kKindVideo && w > 0 && h > 0 && w < album.small_image_filter && h < album.small_image_filter)
      continue;
    if (f.id && companions.count(*f.id)) continue;
    if (file_type > 0 && (!f.file_type || (file_type & kind_bit(kind)) == 0)) continue;
    out.push_back(std::move(f));
  }
  return out;
}

template <class K>
void sort_by(std::vector<db::AFile>& files, bool descending, K key) {
  std::stable_sort(files.begin(), files.end(), [&](const db::AFile& a, const db::AFile& b) {
    // Descending swaps the operands instead of reversing the result, so equal keys keep their
    // incoming order in both directions.
    return descending ? key(b) < key(a) : key(a) < key(b);
  });
}

}  // namespace

void sort_folder_files(std::vector<db::AFile>& files, std::int64_t sort_type, std::int64_t sort_order) {
  const bool down = sort_order == 1;
  // std::optional orders "none" before every value, as the view wants.
  switch (sort_type) {
    case 1: return sort_by(files, down, [](const db::AFile& f) { return f.created_at; });
    case 2: return sort_by(files, down, [](const db::AFile& f) { return f.modified_at; });
    case 3: {
      std::vector<std::pair<std::string, db::AFile>> keyed;
      // Each key is built once instead of at every comparison. It is complete before `f` is
      // emptied: std::move is only a cast, and the move itself happens inside emplace_back.
      for (db::AFile& f : files) keyed.emplace_back(utils::pinyin_sort_key(utils::ascii_lower(f.name)), std::move(f));
      std::stable_sort(keyed.begin(), keyed.end(),
                       [&](const auto& a, const auto& b) { return down ? b.first < a.first : a.first < b.first; });
      files.clear();
      for (auto& [key, f] : keyed) files.push_back(std::move(f));
      return;
    }
    case 4: return sort_by(files, down, [](const db::AFile& f) { return f.size; });
    // Compares width first, then height: 1920 x 1080 comes before 1920 x 1200, and 4000 x 10 after
    // both.
    case 5: return sort_by(files, down, [](const db::AFile& f) { return std::make_pair(f.width, f.height); });
    case 6: return sort_by(files, down, [](const db::AFile& f) { return f.duration; });
    case 9: return sort_by(files, down, [](const db::AFile& f) { return f.id; });
    default: return sort_by(files, down, [](const db::AFile& f) { return f.taken_date; });
  }
}

FolderFiles get_folder_files(const IndexingServices& services, const FolderFilesRequest& r) {
  // This runs on the main thread: while a library switch holds the lock, answer nothing rather
  // than block the window.
  std::shared_lock library(config::library_lock(), std::try_to_lock);
  if (!library.owns_lock()) return {};
  auto folder = db::load_folder_by_path(r.folder_path);
  if (!folder || !*folder || utils::is_album_being_removed((*folder)->album_id)) return {};
  const std::int64_t album_id = (*folder)->album_id;
  auto album = db::load_album(album_id);
  if (!album || is_excluded_folder(*album, r.folder_path)) return {};

  utils::AlbumSyncLock lock = utils::album_sync_lock(album_id);
  std::lock_guard held(*lock);
  // The first lookup served to find the album whose lock to take; the folder may have been removed
  // or recorded under another id before the lock was held, so the id comes from this one.
  auto again = db::load_folder_by_path(r.folder_path);
  if (!again || !*again || !(*again)->id || utils::is_album_being_removed(album_id)) return {};
  const std::int64_t folder_id = *(*again)->id;
  if (folder_id != r.folder_id)
    diag::err("get_folder_files: using folder id {} from DB for path {} instead of stale id {}", folder_id,
              r.folder_path, r.folder_id);

  FolderFiles out;
  std::vector<db::AFile> candidates;
  if (r.from_db_only) {
    auto stored = db::load_folder_files(folder_id);
    if (stored)
      candidates = std::move(*stored);
    else
      diag::err("Failed to get files from DB: {}", stored.error());
  } else {
    candidates = record_listing(services, *album, folder_id, r.folder_path, out);
  }
  out.files = filter(std::move(candidates), *album, r.file_type);
  sort_folder_files(out.files, r.sort_type, r.sort_order);
  return out;
}

}  // namespace vyx::indexing
