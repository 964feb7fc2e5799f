// Album additions, reorders, edits, removals and checks (see album_ops.hpp).
#include "t_cmds/albums/album_ops.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/folder_info.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::albums {

namespace fs = std::filesystem;

bool album_paths_overlap(const std::string& a, const std::string& b) {
  fs::path pa(utils::normalize_album_path(a)), pb(utils::normalize_album_path(b));
  auto ia = pa.begin(), ib = pb.begin();
  for (; ia != pa.end() && ib != pb.end(); ++ia, ++ib)
    if (*ia != *ib) return false;
  // Equal by components is the duplicate case, refused by its own message.
  return (ia == pa.end()) != (ib == pb.end());
}

namespace {

// Where an album root really is: its folder with every link resolved, and the folder's
// identity. Absent when the folder cannot be reached (an unplugged drive).
struct FolderLocation {
  std::string canonical;
  platform::FileIdentity identity;
};

std::optional<FolderLocation> locate_folder(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto identity = platform::file_identity(canonical);
  if (!identity) return std::nullopt;
  return FolderLocation{canonical.string(), *identity};
}

// The first album that is the new root itself: the same text once normalised, or the same
// folder reached another way (a link, a bind mount).
const db::Album* same_album_root(const std::vector<db::Album>& albums, const std::string& path,
                                 const std::optional<FolderLocation>& here) {
  for (const db::Album& album : albums) {
    if (utils::normalize_album_path(album.path) == path) return &album;
    if (!here) continue;
    if (auto there = locate_folder(album.path);
        there && (there->identity == here->identity || there->canonical == here->canonical))
      return &album;
  }
  return nullptr;
}

// The first album whose root lies above or below the new root, by text or by where the two
// folders really are.
const db::Album* overlapping_album(const std::vector<db::Album>& albums, const std::string& path,
                                   const std::optional<FolderLocation>& here) {
  for (const db::Album& album : albums) {
    if (album_paths_overlap(path, album.path)) return &album;
    if (!here) continue;
    if (auto there = locate_folder(album.path); there && album_paths_overlap(here->canonical, there->canonical))
      return &album;
  }
  return nullptr;
}

}  // namespace

Result<db::Album> add_album(const std::string& given_path, const std::string& name,
                            const std::string& description, std::int64_t file_types,
                            std::int64_t small_image_filter, const std::vector<std::string>& excluded) {
  // One folder, one album: the root is stored and compared in one normal form, and a root that
  // reaches an album's folder through a link is that folder. Albums stored before in another
  // form are compared in the normal form too, and left as they are.
  const std::string folder_path = utils::normalize_album_path(given_path);
  if (auto same = db::load_album_by_path(folder_path); same && *same)
    return failf("Album '{}' with the path '{}' already exists.", (*same)->name, (*same)->path);
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  const std::optional<FolderLocation> here = locate_folder(folder_path);
  if (const db::Album* same = same_album_root(albums, folder_path, here))
    return failf("Album '{}' with the path '{}' already exists.", same->name, same->path);
  if (const db::Album* other = overlapping_album(albums, folder_path, here))
    return failf("Cannot add '{}': it overlaps the existing album '{}' ({}).", folder_path, other->name,
                 other->path);
  VYX_TRY(db::FolderInfo info, db::read_folder_info(folder_path));
  VYX_TRY_STATUS(db::insert_album_row(folder_path, info.name, info.created_at, info.modified_at));
  VYX_TRY(std::optional<db::Album> inserted, db::load_album_by_path(folder_path));
  if (!inserted) return fail("Inserted album could not be read back");
  if (!inserted->id) return fail("New album has no id");
  const std::int64_t id = *inserted->id;
  if (auto applied = db::update_album_filters(id, name, description, file_types, small_image_filter, excluded);
      !applied) {
    (void)db::delete_album_row(id);
    return std::unexpected(applied.error());
  }
  return db::load_album(id);
}

namespace {

bool valid_display_order(const std::vector<DisplayOrderItem>& items) {
  if (items.empty()) return false;
  std::set<std::int64_t> ids, orders;
  const auto n = static_cast<std::int64_t>(items.size());
  for (const DisplayOrderItem& item : items) {
    if (item.id <= 0 || !ids.insert(item.id).second) return false;
    if (item.display_order < 0 || item.display_order >= n || !orders.insert(item.display_order).second)
      return false;
  }
  return true;
}

Status reorder_in_transaction(const std::vector<DisplayOrderItem>& items) {
  std::vector<db::AlbumOrder> orders;
  orders.reserve(items.size());
  for (const DisplayOrderItem& item : items) orders.push_back({item.id, item.display_order});
  return db::reorder_album_rows(orders);
}

}  // namespace

Status reorder_albums(const std::vector<DisplayOrderItem>& items) {
  if (!valid_display_order(items)) return fail("Error while reordering albums: Invalid album display order");
  if (auto done = reorder_in_transaction(items); !done)
    return failf("Error while reordering albums: {}", done.error());
  return ok();
}

bool edit_changes_scope(const db::Album& stored, std::int64_t file_types, std::int64_t small_image_filter,
                        const std::vector<std::string>& excluded) {
  return stored.file_types != file_types || stored.small_image_filter != small_image_filter ||
         stored.excluded_folders != excluded;
}

Status ensure_same_library(const std::string& db_path) {
  auto now = db::current_db_path();
  if (!now || *now != db_path) return fail(ErrorCode::library_changed, "Library changed");
  return ok();
}

namespace {

// Marks the album, stops its scan and waits for it to end; then checks that the library the
// command began in is still the current one.
Result<utils::AlbumRemovalGuard> stop_album_scan(std::int64_t album_id, const std::string& db_path,
                                                 const CancelScan& cancel, const Clock& clock) {
  utils::AlbumRemovalGuard mark(utils::album_registries(), album_id);
  cancel(album_id);
  VYX_TRY_STATUS(utils::album_registries().wait_for_album_scan_idle(album_id, clock));
  VYX_TRY_STATUS(ensure_same_library(db_path));
  return mark;
}

void remove_album_thumbnails(std::int64_t album_id) {
  auto library = config::load_current_library_id();
  const std::string library_id = library && !library->empty() ? *library : "default";
  auto clean = [&]() -> Status {
    VYX_TRY(cache::ThumbnailCacheGuard guard, cache::lock_thumbnail_cache());
    VYX_TRY(fs::path root, cache::resolve_thumbnail_root());
    std::error_code ec;
    fs::remove_all(cache::library_cache_folder(root, library_id) / std::to_string(album_id), ec);
    if (ec) return fail(ec.message());
    return ok();
  };
  if (auto cleaned = clean(); !cleaned)
    diag::err("Album {} was removed, but its thumbnail cache could not be cleaned: {}", album_id, cleaned.error());
}

}  // namespace

Result<std::int64_t> edit_album_blocking(const AlbumEdit& edit, const CancelScan& cancel, const Clock& clock) {
  VYX_TRY(std::string db_path, db::current_db_path());
  VYX_TRY(db::Album stored, db::load_album(edit.id));
  std::optional<utils::AlbumRemovalGuard> mark;
  if (edit_changes_scope(stored, edit.file_types, edit.small_image_filter, edit.excluded_folders)) {
    VYX_TRY(utils::AlbumRemovalGuard held, stop_album_scan(edit.id, db_path, cancel, clock));
    mark.emplace(std::move(held));
  }
  utils::AlbumSyncLock lock = utils::album_sync_lock(edit.id);
  std::lock_guard hold(*lock);
  return db::update_album_filters(edit.id, edit.name, edit.description, edit.file_types, edit.small_image_filter,
                                  edit.excluded_folders);
}

Status remove_album_blocking(std::int64_t album_id, const CancelScan& cancel, const Clock& clock) {
  VYX_TRY(std::string db_path, db::current_db_path());
  VYX_TRY(utils::AlbumRemovalGuard mark, stop_album_scan(album_id, db_path, cancel, clock));
  {
    utils::AlbumSyncLock lock = utils::album_sync_lock(album_id);
    std::lock_guard hold(*lock);
    if (auto deleted = db::delete_album_row(album_id); !deleted)
      return failf("Error while removing album with id {}: {}", album_id, deleted.error());
  }
  utils::drop_album_sync_lock(album_id);
  remove_album_thumbnails(album_id);
  return ok();
}

Result<bool> check_album_access_blocking(const std::string& library_id, std::int64_t album_id) {
  std::shared_lock hold(config::library_lock());
  auto current = config::load_current_library_id();
  if (!current || *current != library_id) return fail(ErrorCode::library_changed, "Library changed");
  auto album = db::load_album(album_id);
  if (!album) return failf("Error while checking album accessibility: {}", album.error());
  const std::uint64_t generation = utils::album_access_generation();
  const bool accessible = utils::check_directory_access(album->path);
  if (!utils::album_access_cache().update_album(album_id, accessible, generation)) return fail(ErrorCode::library_changed, "Library changed");
  return accessible;
}

Result<std::map<std::string, std::int64_t>> album_visible_counts() { return db::count_visible_files_per_album(); }

Result<std::vector<db::AFolder>> all_album_folders(bool include_excluded) {
  VYX_TRY(std::vector<db::AFolder> folders, db::load_album_folders());
  if (include_excluded) return folders;
  VYX_TRY(std::vector<db::Album> albums, db::load_all_albums());
  std::map<std::int64_t, const db::Album*> by_id;
  for (const db::Album& album : albums)
    if (album.id) by_id[*album.id] = &album;
  std::vector<db::AFolder> kept;
  for (db::AFolder& folder : folders) {
    auto it = by_id.find(folder.album_id);
    if (it == by_id.end()) continue;
    if (db::is_under_excluded_folder(it->second->path, it->second->excluded_folders, folder.path)) continue;
    kept.push_back(std::move(folder));
  }
  return kept;
}

Result<std::vector<std::string>> list_subfolders_blocking(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(ec.message());
  std::vector<std::string> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    // Links to folders are left out: an album never reaches outside its root through one.
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    // The answer is JSON text: a name that is not UTF-8 is shown with replacement characters.
    // The names, not the paths: the album editor offers them as first-level folders to exclude.
    found.push_back(utils::utf8_lossy(it->path().filename().native()));
  }
  if (ec) return fail(ec.message());
  auto lower = [](std::string s) {
    for (char& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
  };
  std::stable_sort(found.begin(), found.end(),
                   [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  return found;
}

}  // namespace vyx::albums
