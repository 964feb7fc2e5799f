/*
 * Synchronises one folder on request, and in refresh mode the whole subtree below it. The run
 * checks the album and the folder under the album's sync lock, walks the subfolders, then compares
 * each folder's files with the disk and starts a full file sync only where something differs.
 * Counts and path migrations gather in one result object that the steps share. Refresh mode
 * compares more and carries errors inside the result, while the other mode returns them as
 * failures.
 */
#include "t_cmds/indexing/single_folder_sync.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "core/diag.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/folder_listing.hpp"
#include "t_cmds/indexing/folder_sync.hpp"
#include "t_cmds/indexing/folder_walk.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/folder_sync_rows.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

namespace fs = std::filesystem;

namespace {

bool album_busy(std::int64_t album_id) {
  return utils::is_album_scanning(album_id) || utils::is_album_being_removed(album_id);
}

// Cloud check: a file whose content became local needs a full sync; every changed placeholder
// state is stored.
Result<bool> check_cloud_states(std::int64_t folder_id, const std::string& folder_path, bool& changed) {
  VYX_TRY(std::vector<db::AFile> rows, db::load_folder_files(folder_id));
  bool full = false;
  std::vector<std::pair<std::int64_t, bool>> updates;
  for (const db::AFile& f : rows) {
    if (!f.id) continue;
    const fs::path p = fs::path(folder_path) / f.name;
    std::error_code ec;
    // A file that is gone or cannot be examined is left out here; its stored cloud state does not
    // change.
    if (!fs::exists(p, ec)) continue;
    const bool now_cloud = utils::is_cloud_only_path(p);
    // A row marked cloud-only whose file is now local asks for a full sync and also gets its flag
    // updated. A local row with metadata pending asks for the sync alone.
    if (!now_cloud && (f.cloud_only || f.metadata_pending)) full = true;
    if (now_cloud != f.cloud_only) updates.emplace_back(*f.id, now_cloud);
  }
  VYX_TRY_STATUS(db::store_cloud_states(updates));
  changed = full || !updates.empty();
  return full;
}

// Whether the listing holds something the rows do not show (refresh mode compares more).
Result<bool> quick_comparison(std::int64_t folder_id, const std::string& folder_path, const db::Album& album,
                              SingleFolderMode mode) {
  VYX_TRY(std::vector<db::AFile> rows, db::load_folder_files(folder_id));
  // The pointers lead into rows, which must stay unchanged while the map is used.
  std::map<std::string, const db::AFile*> by_name;
  for (const db::AFile& f : rows) by_name[f.name] = &f;
  std::size_t matched = 0;
  VYX_TRY(std::vector<ListedEntry> entries, list_visible_entries(folder_path));
  for (const ListedEntry& e : entries) {
    auto row = by_name.find(e.name);
    // A folder or link bearing a row's name means that the indexed file was replaced, which only
    // refresh mode looks for.
    if (e.is_folder || e.is_link) {
      if (mode == SingleFolderMode::refresh && row != by_name.end()) return true;
      continue;
    }
    if (row != by_name.end()) {
      ++matched;
      if (mode == SingleFolderMode::refresh) {
        auto info = folder_info_from_path(e.path.string());
        if (info && (info->size != row->second->size || info->modified_at != row->second->modified_at)) return true;
      }
      continue;
    }
    const auto kind = utils::file_type_from_extension(e.path);
    // A listed file without a row counts as new only if the album would take it. Otherwise an
    // unwanted type or a filtered small image would cause a full sync on every call.
    if (!kind || !db::album_accepts_file_type(static_cast<std::int32_t>(album.file_types), *kind)) continue;
    if (utils::lookup_small_image_dimensions(e.path, *kind, album.small_image_filter)) continue;
    return true;
  }
  // Rows left unmatched stand for files that vanished: 5 rows with 4 found in the listing gives
  // true, in refresh mode only.
  return mode == SingleFolderMode::refresh && matched < rows.size();
}

class SingleFolderSync {
 public:
  SingleFolderSync(const IndexingServices& services, std::int64_t album_id, SingleFolderMode mode,
                   std::optional<std::int64_t> folder_id, std::string folder_path, bool group)
      : services_(services), album_id_(album_id), mode_(mode), caller_id_(folder_id), path_(std::move(folder_path)), group_(group) {}

  Result<FolderMtimeSyncResult> run() {
    const bool refresh = mode_ == SingleFolderMode::refresh;
    if (album_busy(album_id_)) return album_scan_busy_error(refresh);
    utils::AlbumSyncLock lock = utils::album_sync_lock(album_id_);
    std::lock_guard held(*lock);
    // Asked again because a scan or removal may have begun while this call waited for the lock.
    if (album_busy(album_id_)) return album_scan_busy_error(refresh);
    VYX_TRY(db::Album album, db::load_album(album_id_));
    if (!utils::check_directory_access(album.path)) return failf("Album folder is not accessible: {}", album.path);
    // Read before the walk and the file sync, and stored afterwards, so a change made in between
    // shows up as a difference next time.
    auto info = folder_info_from_path(path_);
    if (!info) {
      if (!refresh && is_missing_path(path_)) return FolderMtimeSyncResult{};
      return fail(info.error());
    }
    VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(path_));
    if (!row) return failf("Folder not found: {}", path_);
    if (!row->id) return failf("Folder has no id: {}", path_);
    // The row found by path decides the id; the caller's id serves only for this message.
    if (!refresh && caller_id_ && *caller_id_ != *row->id)
      diag::err("sync_single_folder: using DB folder id {} for path {} instead of stale id {}", *row->id, path_,
                *caller_id_);
    if (row->album_id != album_id_)
      return failf("Folder album_id mismatch: expected {}, found {}", album_id_, row->album_id);

    Status step = steps(album, *row, *info);
    if (!step) {
      if (!refresh) return std::unexpected(step.error());
      // The error travels inside a successful result, so the counts and migrations gathered before
      // it still reach the caller. The folder is counted as dirty even if nothing else changed.
      result_.refresh_error = step.error();
      result_.dirty_folder_count = 1;
    }
    // A member is not moved implicitly on return. This empties the result, so an object is good
    // for one run.
    return std::move(result_);
  }

 private:
  // A folder of the subtree with what its walk found.
  struct Walked {
    std::string path;
    bool has_subfolders = false;
  };

  Status steps(const db::Album& album, const db::AFolder& row, const db::FolderInfo& info) {
    const bool refresh = mode_ == SingleFolderMode::refresh;
    VYX_TRY(FolderWalkOutcome walked, walk_album_folders(album_id_, path_, refresh, result_.folder_path_migrations));
    result_.new_folder_count = static_cast<std::uint32_t>(walked.new_folders.size());
    result_.deleted_folder_count = walked.deleted_folder_count;
    // The requested folder is always the first element; the loop below therefore starts at 1.
    std::vector<Walked> subtree = {{path_, walked.has_subfolders}};
    // Walks everything before any file is compared, so that migrations and deletions found further
    // down count towards the change test. If the descent fails, no files are synchronised.
    if (refresh) VYX_TRY_STATUS(descend(walked, subtree));

    bool changed = result_.deleted_folder_count > 0 || !result_.folder_path_migrations.empty() ||
                   (!refresh && result_.new_folder_count > 0);
    std::uint32_t failed = 0;
    Status first = sync_files(album, row, subtree.front(), info, changed, failed);
    if (!first && !refresh) return first;
    // A refresh brings every folder below up to date too, each on its own: a file or a folder
    // that cannot be read is reported once the others are done, and the folders it left alone
    // keep their stored time so the next sync looks at them again.
    Status failure = first;
    // The status is true while nothing has failed, so only the first error is kept and the loop
    // still visits the remaining folders.
    for (std::size_t i = 1; i < subtree.size(); ++i) {
      Status done = sync_subfolder(album, subtree[i], changed, failed);
      if (!done && failure) failure = std::move(done);
    }
    // A yes or no for the whole call, not a number of folders: three changed subfolders still give
    // 1.
    result_.dirty_folder_count = changed ? 1 : 0;
    // A folder's error takes precedence over the number of failed files.
    if (!failure) return failure;
    if (failed > 0) return failf("Failed to synchronize {} file(s)", failed);
    return ok();
  }

  Status sync_subfolder(const db::Album& album, const Walked& folder, bool& changed, std::uint32_t& failed) {
    VYX_TRY(db::FolderInfo info, folder_info_from_path(folder.path));
    VYX_TRY(std::optional<db::AFolder> row, db::load_folder_by_path(folder.path));
    if (!row) return failf("Folder not found: {}", folder.path);
    if (!row->id) return failf("Folder has no id: {}", folder.path);
    return sync_files(album, *row, folder, info, changed, failed);
  }

  // One folder's files against its listing: a full sync when its time, its pairing version, a
  // downloaded placeholder or (in refresh mode) its listing says so. Its time is stored only when
  // every file was synchronised.
  Status sync_files(const db::Album& album, const db::AFolder& row, const Walked& folder, const db::FolderInfo& info,
                    bool& changed, std::uint32_t& failed) {
    const bool refresh = mode_ == SingleFolderMode::refresh;
    // Callers must have checked that the row has an id.
    const std::int64_t folder_id = *row.id;
    VYX_TRY(bool pairing_stale, db::is_folder_pairing_stale(folder_id));
    const bool time_changed = row.modified_at != info.modified_at;
    bool full = pairing_stale || time_changed;
    // The checks go on only while no reason for a full sync is found: the cloud check may set the
    // flag, and the listing is read only if it did not. An excluded folder skips the listing
    // comparison.
    if (!full) {
      bool cloud_changed = false;
      VYX_TRY(full, check_cloud_states(folder_id, folder.path, cloud_changed));
      changed = changed || cloud_changed;
    }
    if (!full && !is_excluded_folder(album, folder.path)) {
      VYX_TRY(full, quick_comparison(folder_id, folder.path, album, mode_));
    }

    std::uint32_t folder_failed = 0;
    if (full) {
      // Generation 0 is the value that is_sync_stale never calls stale, so this sync does not give
      // way to newer ones.
      VYX_TRY(FolderSyncOutcome synced, sync_folder(services_, folder_id, album_id_, folder.path, 0, pairing_stale));
      result_.new_file_count += synced.new_file_count;
      result_.updated_file_count += synced.updated_file_count;
      result_.deleted_file_count += synced.deleted_file_count;
      result_.rename_count += synced.rename_count;
      folder_failed = synced.failed_count;
      changed = changed || synced.new_file_count || synced.updated_file_count || synced.deleted_file_count ||
                synced.rename_count;
      // Started at once, folder by folder, so an error in a later folder does not hold back these
      // thumbnails.
      for (SyncThumbnailJob& job : synced.thumbnail_jobs) utils::spawn_thumbnail_ready_batch(std::move(job));
    }
    // Runs even without a full sync, since the pairs also depend on the grouping choice passed in,
    // which can differ while the files are unchanged.
    VYX_TRY(std::int64_t paired, utils::sync_raw_jpeg_pairing(folder_id, group_));
    changed = changed || pairing_stale || paired > 0;
    if (refresh && folder_failed > 0) {
      failed += folder_failed;
      return ok();
    }
    auto kept = db::update_folder_mtime(album_id_, folder.path, info.modified_at, folder.has_subfolders);
    // A time that could not be stored is an error only in refresh mode.
    if (!kept && refresh) return kept;
    return ok();
  }

  // The whole subtree below the folder, depth first; the flags met are stored even when a walk
  // fails, and the failure is then the call's error.
  Status descend(const FolderWalkOutcome& top, std::vector<Walked>& subtree) {
    // The top folder was walked by the caller and is already in the subtree, so the stack begins
    // with its children.
    std::vector<std::string> stack = top.subfolder_paths;
    Status failure = ok();
    while (!stack.empty()) {
      const std::string next = std::move(stack.back());
      stack.pop_back();
      auto walked = walk_album_folders(album_id_, next, true, result_.folder_path_migrations);
      if (!walked) {
        // Folders walked before the failure stay in the subtree, so their flags are still written
        // below. If that write fails too, its error is the one returned.
        failure = std::unexpected(walked.error());
        break;
      }
      result_.new_folder_count += static_cast<std::uint32_t>(walked->new_folders.size());
      result_.deleted_folder_count += walked->deleted_folder_count;
      subtree.push_back({next, walked->has_subfolders});
      for (const std::string& p : walked->subfolder_paths) stack.push_back(p);
    }
    std::vector<std::pair<std::string, bool>> flags;
    flags.reserve(subtree.size());
    for (const Walked& w : subtree) flags.emplace_back(w.path, w.has_subfolders);
    VYX_TRY_STATUS(db::store_subfolder_flags(album_id_, flags));
    return failure;
  }

  // Held by reference, so the services must outlive the object; it lives only for one call of
  // sync_single_folder.
  const IndexingServices& services_;
  std::int64_t album_id_;
  SingleFolderMode mode_;
  std::optional<std::int64_t> caller_id_;
  std::string path_;
  bool group_;
  FolderMtimeSyncResult result_;
};

}  // namespace

Result<FolderMtimeSyncResult> sync_single_folder(const IndexingServices& services, std::int64_t album_id,
                                                 SingleFolderMode mode,
                                                 std::optional<std::int64_t> folder_id, const std::string& folder_path,
                                                 bool group_raw_jpeg_pairs) {
  return SingleFolderSync(services, album_id, mode, folder_id, folder_path, group_raw_jpeg_pairs).run();
}

}  // namespace vyx::indexing
