/*
 * Brings stored folders up to date in two passes. The first loads the folder rows and the ids
 * whose pairing is stale, compares them with the disk and puts what differs on a stack. The second
 * pops that stack and handles one folder per entry into the library binding, and folders
 * discovered by a walk go onto the same stack. Counts, path migrations and thumbnail jobs gather
 * in the run object; the entry function sends them only once the run has ended without error and
 * is not stale.
 */
#include "t_cmds/indexing/mtime_sync.hpp"

#include <map>
#include <set>

#include "core/diag.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/folder_listing.hpp"
#include "t_cmds/indexing/folder_sync.hpp"
#include "t_cmds/indexing/folder_sync_result_json.hpp"
#include "t_cmds/indexing/folder_walk.hpp"
#include "t_cmds/indexing/library_binding.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/folder_sync_rows.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

namespace {

struct Pending {
  db::AFolder folder;
  // Read before the folder's files are reconciled, so a change made on disk meanwhile still
  // differs from the stored time on the next run. Empty for a folder discovered by a walk.
  std::optional<std::int64_t> disk_time;
  bool repair = false;
};

TestHook<const std::string&>& mtime_sync_hook() {
  // Allocated once and never deleted, so the hook outlives the static objects destroyed at exit.
  static auto* h = new TestHook<const std::string&>();
  return *h;
}

class MtimeSyncRun {
 public:
  MtimeSyncRun(const IndexingServices& services, std::uint64_t generation, std::string db_path)
      : services_(services), generation_(generation), binding_(std::move(db_path)) {}

  // Nothing on a complete or stale run, else the error that ended it.
  Status run() {
    std::set<std::int64_t> repair;
    std::vector<db::AFolder> folders;
    VYX_TRY_STATUS(binding_.run([&]() -> Status {
      VYX_TRY(repair, db::load_stale_pairing_folder_ids());
      VYX_TRY(folders, db::load_album_folders());
      return ok();
    }));
    std::vector<Pending> pending;
    // One answer per album, so a library with many folders loads each album and tests its
    // directory only once. An album that cannot be loaded or reached has all its folders skipped.
    std::map<std::int64_t, bool> reachable;
    for (db::AFolder& folder : folders) {
      if (moved_on()) return ok();
      if (utils::is_album_scanning(folder.album_id)) continue;
      auto [it, fresh] = reachable.try_emplace(folder.album_id, false);
      if (fresh) {
        auto album = db::load_album(folder.album_id);
        it->second = album && utils::check_directory_access(album->path);
      }
      if (!it->second) continue;
      auto info = folder_info_from_path(folder.path);
      if (!info) {
        // A missing path is passed over silently and other failures are logged; either way the row
        // stays as it is.
        if (!is_missing_path(folder.path))
          diag::err("sync_dirty_folders_by_mtime: failed to stat {} ({})", folder.path, info.error());
        continue;
      }
      const bool needs_repair = !folder.id || repair.count(*folder.id) > 0;
      // Any difference counts, not just a newer time: with 200 stored and 150 on disk, as after
      // restoring a backup, the folder is still taken.
      const bool changed = folder.modified_at != info->modified_at;
      if (changed || needs_repair) pending.push_back(Pending{std::move(folder), info->modified_at, needs_repair});
    }
    while (!pending.empty()) {
      // Moved out before the pop because handling the entry may push to this vector, which would
      // invalidate a reference into it. With A and B pending, B goes first; if it yields B1 and
      // B2, the order continues B2, B1, A.
      Pending entry = std::move(pending.back());
      pending.pop_back();
      mtime_sync_hook()(entry.folder.path);
      if (moved_on()) return ok();
      bool went_stale = false;
      Status step = binding_.run([&]() -> Status { return handle(entry, pending, went_stale); });
      // Tested before the step's status, so that a library switch ends the run quietly and is not
      // reported as a failure.
      if (binding_.changed()) return ok();
      VYX_TRY_STATUS(step);
      // A stale step ends the whole run only when a newer generation is in; otherwise just this
      // folder is dropped and the loop goes on.
      if (went_stale && moved_on()) return ok();
    }
    return ok();
  }

  bool stale() { return binding_.changed() || utils::folder_sync_generation() != generation_; }
  const FolderMtimeSyncResult& result() const { return result_; }
  std::vector<SyncThumbnailJob>& jobs() { return jobs_; }

 private:
  bool moved_on() { return utils::folder_sync_generation() != generation_; }
  bool busy(std::int64_t album_id) {
    return utils::is_album_scanning(album_id) || utils::is_album_being_removed(album_id);
  }

  Status handle(Pending& entry, std::vector<Pending>& pending, bool& went_stale) {
    const std::int64_t album_id = entry.folder.album_id;
    // Asked once before the lock, to avoid waiting for an album that is already taken, and again
    // after it, since the state may have changed during the wait.
    if (busy(album_id)) return ok();
    utils::AlbumSyncLock lock = utils::album_sync_lock(album_id);
    std::lock_guard held(*lock);
    if (moved_on() || busy(album_id) || !db::load_album(album_id) || !entry.folder.id) return ok();
    VYX_TRY(FolderWalkOutcome walked,
            walk_album_folders(album_id, entry.folder.path, false, result_.folder_path_migrations));
    ++result_.dirty_folder_count;
    result_.deleted_folder_count += walked.deleted_folder_count;
    result_.new_folder_count += static_cast<std::uint32_t>(walked.new_folders.size());
    // Queued before this folder's own files are reconciled, without a time and marked for repair,
    // so the flag reaches their file sync too.
    for (db::AFolder& f : walked.new_folders) pending.push_back(Pending{std::move(f), std::nullopt, true});
    VYX_TRY(FolderSyncOutcome synced,
            sync_folder(services_, *entry.folder.id, album_id, entry.folder.path, generation_, entry.repair));
    result_.new_file_count += synced.new_file_count;
    result_.updated_file_count += synced.updated_file_count;
    result_.deleted_file_count += synced.deleted_file_count;
    result_.rename_count += synced.rename_count;
    for (SyncThumbnailJob& job : synced.thumbnail_jobs) jobs_.push_back(std::move(job));
    // A sync that stopped early leaves the folder's time alone, so the next run sees it again.
    if (is_sync_stale(generation_, album_id)) {
      went_stale = true;
      return ok();
    }
    std::optional<std::int64_t> time = entry.disk_time;
    if (!time)
      if (auto info = folder_info_from_path(entry.folder.path)) time = info->modified_at;
    (void)db::update_folder_mtime(album_id, entry.folder.path, time, walked.has_subfolders);
    return ok();
  }

  const IndexingServices& services_;
  std::uint64_t generation_;
  LibraryBinding binding_;
  FolderMtimeSyncResult result_;
  std::vector<SyncThumbnailJob> jobs_;
};

}  // namespace

void sync_dirty_folders_by_mtime(const IndexingServices& services, std::uint64_t generation, const EmitEvent& emit) {
  auto db_path = db::current_db_path();
  if (!db_path) {
    diag::err("folder mtime sync failed: {}", db_path.error());
    return;
  }
  MtimeSyncRun run(services, generation, *db_path);
  if (auto done = run.run(); !done) {
    diag::err("folder mtime sync failed: {}", done.error());
    return;
  }
  // A run that gave way early also returns success, so this test is what keeps its partial results
  // from being sent.
  if (run.stale()) return;
  const FolderMtimeSyncResult& r = run.result();
  if (!r.folder_path_migrations.empty())
    emit("album-folder-paths-migrated", json::dump_value(json::write(r.folder_path_migrations)));
  for (SyncThumbnailJob& job : run.jobs()) utils::spawn_thumbnail_ready_batch(std::move(job));
  if (r.dirty_folder_count != 0 || r.new_folder_count != 0) {
    emit("library-folder-sync-finished", json::dump_value(json::write(r)));
    emit("library-total-refreshed", "null");
  }
}

void set_mtime_sync_hook(std::function<void(const std::string&)> before_folder) { mtime_sync_hook().set(std::move(before_folder)); }

}  // namespace vyx::indexing
