/*
 * Matches one folder's stored file rows to a fresh listing of its files, then returns counts and
 * thumbnail jobs for the caller to start. Rows are indexed by inode identity first, so that a
 * listed file can be taken as a rename of a known row before it is added as a new one. The sets
 * gathered from the listing then decide which rows are removed. Names touched on the way collect
 * as candidates for Live Photo pairing, which runs last because it needs the rows in their final
 * state. Staleness is tested again before the writes of the file loops, and a stale run gives up
 * its whole outcome.
 */
#include "t_cmds/indexing/folder_sync.hpp"

#include <filesystem>
#include <map>
#include <set>

#include "core/diag.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/folder_listing.hpp"
#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/folder_sync_rows.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

struct ListedFile {
  std::string name, path;
  std::optional<std::int64_t> identity, created_at;
};

// What the rename test needs of a stored row, copied out and filed under the row's identity. If
// two rows share an identity, the later one in the loaded order takes the place of the earlier.
struct StoredName {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> created_at;
};

// The hook is allocated once and not deleted, so it stays usable while other statics are destroyed
// at exit.
TestHook<const std::string&>& folder_sync_hook() {
  static auto* h = new TestHook<const std::string&>();
  return *h;
}

utils::SyncedFileFacts facts_of(const db::AFile& f) {
  return {f.cloud_only, f.album_visible, f.width, f.height, f.has_thumbnail.value_or(false),
          f.has_embedding.value_or(false)};
}

// The folder's direct files, with their identities and birth times.
Result<std::vector<ListedFile>> list_files(const std::string& folder_path) {
  VYX_TRY(std::vector<ListedEntry> entries, list_visible_entries(folder_path));
  std::vector<ListedFile> out;
  for (const ListedEntry& e : entries) {
    if (e.is_folder || e.is_link) continue;
    ListedFile f{e.name, e.path.string(), std::nullopt, std::nullopt};
    // A file without a usable identity is still listed, but it can't match a renamed row and goes
    // through the ordinary upsert by path.
    if (auto info = folder_info_from_path(f.path); info && info->identity > 0) {
      f.identity = info->identity;
      f.created_at = info->created_at;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

Result<FolderSyncOutcome> sync_folder(const IndexingServices& services, std::int64_t folder_id, std::int64_t album_id,
                                      const std::string& folder_path, std::uint64_t generation, bool repair) {
  const auto stale = [&] { return is_sync_stale(generation, album_id); };
  VYX_TRY(db::Album album, db::load_album(album_id));
  FolderSyncOutcome out;
  // An excluded folder answers with zero counts before any row is read for comparison, so the rows
  // it already has are left as they are.
  if (is_excluded_folder(album, folder_path)) return out;
  const UnixMillis scan_time = system_clock().now_unix();

  VYX_TRY(std::vector<db::AFile> rows, db::load_folder_files(folder_id));
  std::map<std::int64_t, StoredName> by_identity;
  for (const db::AFile& f : rows)
    if (f.id && f.inode && *f.inode > 0) by_identity[*f.inode] = StoredName{*f.id, f.name, f.created_at};

  VYX_TRY(std::vector<ListedFile> listed, list_files(folder_path));
  // Filled from the whole listing, before the album's file type filter is applied. A row whose
  // type the album no longer accepts therefore still counts as present and is not removed below.
  std::set<std::string> names_on_disk;
  std::set<std::int64_t> identities_on_disk;
  for (const ListedFile& f : listed) {
    names_on_disk.insert(f.name);
    if (f.identity) identities_on_disk.insert(*f.identity);
  }
  std::set<std::int64_t> refused;  // rows whose identity went to another file
  std::set<std::string> candidates;
  const auto candidate = [&](const std::string& name) {
    if (utils::is_live_photo_component_ext(name)) candidates.insert(name);
  };
  // The rows written here belong to the library current now (the sync holds the library lock):
  // their embeddings are bound to it.
  const std::string library_id = config::load_current_library_id().value_or("");
  // Kept files come through here too, not just new or changed ones. A row without an id, or one
  // the small image filter turns down, gets no job; a missing orientation is passed on as 1.
  const auto queue = [&](const db::AFile& f, std::int32_t kind, bool invalidate) {
    if (!f.id || !utils::passes_small_image_filter(facts_of(f), kind, album.small_image_filter)) return;
    out.thumbnail_jobs.push_back(SyncThumbnailJob{(fs::path(folder_path) / f.name).string(), *f.id, kind, album_id,
                                                  static_cast<std::int32_t>(f.e_orientation.value_or(1)), invalidate,
                                                  library_id});
  };

  for (const ListedFile& file : listed) {
    const std::optional<std::int32_t> kind = utils::file_type_from_extension(file.path);
    if (!kind || !db::album_accepts_file_type(static_cast<std::int32_t>(album.file_types), *kind)) continue;
    auto small = fix_image_dimensions(album, file.path, *kind);
    if (!small) {
      ++out.failed_count;
      diag::err("sync_folder: failed to retain excluded image {}: {}", file.path, small.error());
      continue;
    }
    // A value here means the small image handling has dealt with the file, so it gets neither an
    // upsert nor a thumbnail job. The value is the number of rows changed, and 0 leaves the
    // pairing alone.
    if (*small) {
      out.updated_file_count += static_cast<std::uint32_t>(**small);
      if (**small != 0) candidate(file.name);
      continue;
    }
    std::optional<StoredName> renamed;
    if (file.identity) {
      // Example: the row a.jpg has identity 7 and the listing shows b.jpg with identity 7. If
      // a.jpg is gone and the creation times agree, or one is unknown, b.jpg takes over the row.
      // With stored time 1000 and birth time 2000 the number was reused: the row id goes into
      // refused and b.jpg is upserted as a file of its own.
      if (auto it = by_identity.find(*file.identity); it != by_identity.end() && it->second.name != file.name) {
        const bool old_gone = !names_on_disk.count(it->second.name);
        const bool same_birth = !it->second.created_at || !file.created_at || *it->second.created_at == *file.created_at;
        if (old_gone && same_birth)
          renamed = it->second;
        else
          refused.insert(it->second.id);
      }
    }
    if (renamed) {
      if (stale()) return FolderSyncOutcome{};
      Result<db::AFile> row = [&]() -> Result<db::AFile> {
        // A path that is not a local regular file has just its row renamed, with the name, sort
        // key, scan time and cloud mark passed in, and the row is then loaded back for the queue.
        // Local files are refreshed from disk under the same row id.
        if (utils::is_local_regular_file(file.path)) return update_file_info_from_disk(services, renamed->id, file.path, scan_time);
        VYX_TRY_STATUS(db::rename_file_row_only(renamed->id, file.name, utils::pinyin_sort_key(utils::ascii_lower(file.name)),
                                                scan_time, utils::is_cloud_only_path(file.path)));
        VYX_TRY(std::optional<db::AFile> loaded, db::load_file(renamed->id));
        if (!loaded) return fail("Catalog row not found");
        return std::move(*loaded);
      }();
      if (!row) {
        ++out.failed_count;
        diag::err("sync_folder: failed to update renamed file {}: {}", file.path, row.error());
        continue;
      }
      // Both names become candidates, so that a pairing made under the old name is looked at again
      // along with one possible under the new name.
      candidate(file.name);
      candidate(renamed->name);
      queue(*row, *kind, false);
      ++out.rename_count;
      continue;
    }
    if (stale()) return FolderSyncOutcome{};
    auto upserted = upsert_file_from_path(services, folder_id, file.path, *kind, scan_time);
    if (!upserted) {
      ++out.failed_count;
      diag::err("sync_folder: failed to add file to DB: {} ({})", file.path, upserted.error());
      continue;
    }
    if (upserted->outcome == UpsertOutcome::Inserted) ++out.new_file_count;
    if (upserted->outcome == UpsertOutcome::Updated) ++out.updated_file_count;
    if (upserted->outcome != UpsertOutcome::Kept) candidate(file.name);
    queue(upserted->file, *kind, upserted->outcome == UpsertOutcome::Updated);
  }

  folder_sync_hook()(folder_path);
  // Nothing is removed unless the album root and the folder can still be reached.
  if (stale()) return FolderSyncOutcome{};
  // The album is loaded again because its path may have changed meanwhile. A lost mount can look
  // like an empty folder, and without these checks its rows would be deleted as missing files.
  VYX_TRY(db::Album again, db::load_album(album_id));
  if (!utils::check_directory_access(again.path) || !utils::check_directory_access(folder_path))
    return failf("Folder became inaccessible during sync: {}", folder_path);
  // Read again, since the loop above has renamed and inserted rows and the first list no longer
  // matches them.
  VYX_TRY(std::vector<db::AFile> now, db::load_folder_files(folder_id));
  for (const db::AFile& f : now) {
    if (!f.id || !f.album_visible || names_on_disk.count(f.name)) continue;
    // A row whose name is gone but whose identity is still listed is kept, for instance when
    // updating a renamed file failed above. The exception is a refused row: its number now belongs
    // to another file, so it no longer proves that the old one exists.
    if (f.inode && *f.inode > 0 && identities_on_disk.count(*f.inode) && !refused.count(*f.id)) continue;
    if (stale()) return FolderSyncOutcome{};
    auto removed = db::delete_file_row(*f.id);
    if (!removed) {
      ++out.failed_count;
      diag::err("sync_folder: failed to remove missing file {}: {}", f.name, removed.error());
      continue;
    }
    out.deleted_file_count += static_cast<std::uint32_t>(*removed);
    candidate(f.name);
  }

  // An ordinary sync pairs just the touched names and logs a pairing error without failing,
  // because the file rows are already right.
  if (!repair) {
    if (auto paired = pair_live_photos(services.readers, folder_id, {candidates.begin(), candidates.end()}, false); !paired)
      diag::err("Failed to pair Live Photos in folder {}: {}", folder_path, paired.error());
    return out;
  }
  auto all = db::load_folder_files(folder_id);
  if (!all) return failf("Failed to load Live Photo reindex candidates for folder {}: {}", folder_path, all.error());
  // A repair adds every stored name to the candidates, which also still hold the names of rows
  // removed above. The scan version is set last, so a failed pairing leaves the folder without the
  // new mark.
  for (const db::AFile& f : *all) candidate(f.name);
  if (auto paired = pair_live_photos(services.readers, folder_id, {candidates.begin(), candidates.end()}, true); !paired)
    return failf("Failed to complete Live Photo reindex for folder {}: {}", folder_path, paired.error());
  if (auto marked = db::set_folder_scan_version(folder_id); !marked)
    return failf("Failed to mark Live Photo reindex complete for folder {}: {}", folder_path, marked.error());
  return out;
}

void set_folder_sync_hook(std::function<void(const std::string&)> before_removal) { folder_sync_hook().set(std::move(before_removal)); }

}  // namespace vyx::indexing
