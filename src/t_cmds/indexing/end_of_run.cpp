/*
 * Brings an album's stored rows in line with what an indexing run found.
 * run_end_of_run_maintenance drives private steps that take the same EndOfRunInput and return a
 * Status, which it prints before going on. Folders are stored and pruned first, then files, so
 * that pairing works on the rows that remain. The merge count follows both pairing steps and goes
 * into the album's counters and the returned outcome, which carries the count print_scan_summary
 * can be given.
 */
#include "t_cmds/indexing/end_of_run.hpp"

#include <algorithm>

#include "core/diag.hpp"
#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/pairing_rows.hpp"
#include "t_sqlite/scan_rows.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

namespace {

// Whether `path` is `base` or lies below it, by whole components.
bool is_within(const std::string& path, const std::string& base) {
  // Equality is settled first, so past the prefix test path is longer than base and
  // path[base.size()] exists. With base "/a/b", "/a/bc" is rejected because the next character is
  // "c", while "/a/b/c" passes.
  if (path == base) return true;
  if (!path.starts_with(base)) return false;
  return base.ends_with('/') || path[base.size()] == '/';
}

Status persist_folders(const EndOfRunInput& in) { return db::store_scanned_folders(in.album_id, in.folders); }

// Stale means stored for the album, not visited by the run and not under an excluded folder.
// Excluded folders are not walked as content, so their absence from the visited set does not prove
// that they are gone.
Status remove_stale_folders(const EndOfRunInput& in) {
  VYX_TRY(db::Album album, db::load_album(in.album_id));
  VYX_TRY(std::vector<std::string> stored, db::load_album_folder_paths(in.album_id));
  std::set<std::string> visited;
  for (const VisitedFolder& f : in.folders) visited.insert(f.path);
  std::vector<std::string> stale;
  for (std::string& p : stored)
    if (!visited.count(p) && !db::is_under_excluded_folder(album.path, album.excluded_folders, p))
      stale.push_back(std::move(p));
  // A path sorts before everything that extends it, so a parent reaches kept before its
  // descendants. Stale "/p/a", "/p/a/x" and "/p/b" lead to two tree deletions, since "/p/a"
  // already covers "/p/a/x".
  std::sort(stale.begin(), stale.end());
  std::vector<std::string> kept;
  for (const std::string& p : stale) {
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return is_within(p, k); })) continue;
    kept.push_back(p);
    VYX_TRY_STATUS(db::delete_folder_tree_rows(p));
  }
  return ok();
}

// Deletes the album's in-scope rows older than the run, except those of files the run met.
Status remove_stale_files(const EndOfRunInput& in) {
  diag::out("Cleaning up removed files from DB for album {}", in.album_id);
  VYX_TRY(std::int64_t deleted, db::delete_unmet_scan_files(in.album_id, in.scan_time, in.met.ids, in.met.unrecorded));
  if (deleted > 0) diag::out("Deleted {} stale records from DB.", deleted);
  return ok();
}

// Each folder of the album that holds a ".mov" is paired again (in full when its pairing is
// older than the current scanner); one without videos loses the pairs it still shows.
Status pair_album_live_photos(const FileReaders& readers, const EndOfRunInput& in) {
  // The query covers the folders of all albums, hence the album test on each one. An error in one
  // folder ends the step and leaves later folders as they were.
  VYX_TRY(std::vector<db::AFolder> folders, db::load_album_folders());
  for (const db::AFolder& f : folders) {
    if (f.album_id != in.album_id) continue;
    if (!f.id) return failf("Folder has no id: {}", f.path);
    VYX_TRY(db::FolderPairingKinds kinds, db::load_folder_pairing_kinds(*f.id));
    if (kinds.has_mov) {
      VYX_TRY(std::vector<db::AFile> files, db::load_folder_files(*f.id));
      std::vector<std::string> names;
      // Only the components of a Live Photo go to the pairing; other files in the folder play no
      // part in it.
      for (const db::AFile& file : files)
        if (utils::is_live_photo_component_ext(file.name)) names.push_back(file.name);
      VYX_TRY(bool stale, db::is_folder_pairing_stale(*f.id));
      VYX_TRY_STATUS(pair_live_photos(readers, *f.id, names, stale));
      // The version is stored only after the pairing succeeded. A folder whose pairing failed
      // therefore keeps its old version, and a stale one is paired in full again next time.
      VYX_TRY_STATUS(db::set_folder_scan_version(*f.id));
    } else if (kinds.has_live_photo) {
      VYX_TRY_STATUS(db::unpair_live_photos_in_folder(*f.id));
    }
  }
  return ok();
}

// Grouping (the stored setting, else the run's argument) pairs every folder of the album;
// without it every RAW+JPEG pair of the album is dissolved. The setting is held meanwhile so
// that a reconcile cannot interleave.
Status pair_album_raw_jpeg(const EndOfRunInput& in) {
  // The callback returns nothing, so errors leave it through this captured variable. It stays ok
  // unless a step fails, and the first failure ends the loop.
  Status result = ok();
  utils::background_sync().with_pairing_setting([&](std::optional<bool>& setting) {
    if (!setting.value_or(in.group_raw_jpeg_pairs)) {
      if (auto cleared = db::clear_album_raw_jpeg_pairs(in.album_id); !cleared) result = std::unexpected(cleared.error());
      return;
    }
    auto folders = db::load_album_folders();
    if (!folders) {
      result = std::unexpected(folders.error());
      return;
    }
    for (const db::AFolder& f : *folders) {
      // A folder without an id is passed over here, whereas Live Photo pairing treats it as an
      // error.
      if (f.album_id != in.album_id || !f.id) continue;
      if (auto paired = pair_raw_jpeg(*f.id); !paired) {
        result = std::unexpected(paired.error());
        return;
      }
    }
  });
  return result;
}

// A failed count reads as nothing merged.
EndOfRunOutcome merged_files(const EndOfRunInput& in) {
  auto merged = db::count_album_merged_files(in.album_id);
  if (!merged) return {};
  return {merged->count, merged->size};
}

}  // namespace

// The order of steps matters: pairing before the stale rows are deleted could match files that are
// gone, and counting before pairing would read the previous state of the rows.
EndOfRunOutcome run_end_of_run_maintenance(const FileReaders& readers, const EndOfRunInput& in) {
  if (auto s = persist_folders(in); !s)
    diag::err("Failed to persist folder subfolder states for album {}: {}", in.album_id, s.error());
  if (auto s = remove_stale_folders(in); !s)
    diag::err("Failed to remove stale folders from album {}: {}", in.album_id, s.error());
  if (auto s = remove_stale_files(in); !s)
    diag::err("Failed to remove stale files from album {}: {}", in.album_id, s.error());
  if (auto s = pair_album_live_photos(readers, in); !s)
    diag::err("Failed to pair Live Photos after indexing album {}: {}", in.album_id, s.error());
  if (auto s = pair_album_raw_jpeg(in); !s)
    diag::err("Failed to pair RAW+JPEG files after indexing album {}: {}", in.album_id, s.error());
  const EndOfRunOutcome merged = merged_files(in);
  (void)db::update_album_column(in.album_id, "last_scan_time", sqlite::Value{in.scan_time.count()});
  const IndexCounters& c = in.counters;
  (void)db::store_album_scan_counts(in.album_id, {c.skipped, c.skipped_size, c.failed, c.failed_size,
                                                  merged.merged_count, merged.merged_size});
  // The index counts need the fresh total, so they are written only when both the recount and the
  // reload succeed. The total is passed for both counts, and a missing total counts as 0.
  if (db::recount_album_totals(in.album_id)) {
    if (auto album = db::load_album(in.album_id)) {
      const std::uint64_t total = album->total.value_or(0);
      (void)db::update_album_index_counts(in.album_id, total, total);
    }
  }
  (void)db::refresh_album_cover(in.album_id);
  return merged;
}

void print_scan_summary(std::int64_t album_id, const std::string& root, const IndexCounters& c, std::uint64_t merged,
                        std::chrono::steady_clock::duration elapsed) {
  // The conversion keeps fractions of a second, so 1500 ms prints as "1.5s".
  const double seconds = std::chrono::duration<double>(elapsed).count();
  diag::out("[scan] album={} folder='{}' files={} skipped={} merged={} failed={} time={:.1f}s", album_id, root,
            c.processed, c.skipped, merged, c.failed, seconds);
}

}  // namespace vyx::indexing
