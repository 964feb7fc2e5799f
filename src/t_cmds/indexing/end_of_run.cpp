#include "t_cmds/indexing/end_of_run.hpp"

#include <algorithm>

#include "core/diag.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

namespace {

// Whether `path` is `base` or lies below it, by whole components.
bool is_within(const std::string& path, const std::string& base) {
  if (path == base) return true;
  if (!path.starts_with(base)) return false;
  return base.ends_with('/') || path[base.size()] == '/';
}

Status persist_folders(const EndOfRunInput& in) {
  if (in.folders.empty()) return ok();
  VYX_TRY(db::PooledConnection pc, db::open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, db::begin_transaction(pc));
  VYX_TRY(sqlite::Statement update,
          pc->prepare("UPDATE afolders SET modified_at = ?1, has_subfolders = ?2, inode = ?3 "
                      "WHERE album_id = ?4 AND path = ?5"));
  VYX_TRY(sqlite::Statement insert,
          pc->prepare("INSERT INTO afolders (album_id, name, path, created_at, modified_at, is_favorite, "
                      "is_excluded_from_search, has_subfolders, inode) VALUES (?1, ?2, ?3, ?4, ?5, NULL, 0, ?6, ?7)"));
  for (const VisitedFolder& f : in.folders) {
    update.reset();
    VYX_TRY_STATUS(update.bind_all(f.modified_at, f.has_subfolders, f.inode, in.album_id, f.path));
    VYX_TRY(std::int64_t changed, update.run());
    if (changed > 0) continue;
    insert.reset();
    VYX_TRY_STATUS(insert.bind_all(in.album_id, utils::file_name_string(f.path), f.path, f.created_at, f.modified_at,
                                   f.has_subfolders, f.inode));
    VYX_TRY_STATUS(insert.run());
  }
  return tx.commit();
}

Status remove_stale_folders(const EndOfRunInput& in) {
  VYX_TRY(db::Album album, db::load_album(in.album_id));
  VYX_TRY(std::vector<std::string> stored, db::load_album_folder_paths(in.album_id));
  std::set<std::string> visited;
  for (const VisitedFolder& f : in.folders) visited.insert(f.path);
  std::vector<std::string> stale;
  for (std::string& p : stored)
    if (!visited.count(p) && !db::is_under_excluded_folder(album.path, album.excluded_folders, p))
      stale.push_back(std::move(p));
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
  VYX_TRY(db::PooledConnection pc, db::open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, db::begin_transaction(pc));
  VYX_TRY_STATUS(pc->exec("CREATE TEMP TABLE IF NOT EXISTS temp_index_met_files (id INTEGER PRIMARY KEY); "
                          "DELETE FROM temp_index_met_files"));
  {
    VYX_TRY(sqlite::Statement add, pc->prepare("INSERT OR IGNORE INTO temp_index_met_files (id) VALUES (?1)"));
    for (std::int64_t id : in.met.ids) {
      add.reset();
      VYX_TRY_STATUS(add.bind(1, id));
      VYX_TRY_STATUS(add.run());
    }
    VYX_TRY(sqlite::Statement by_name,
            pc->prepare("INSERT OR IGNORE INTO temp_index_met_files (id) SELECT a.id FROM afiles a JOIN afolders f "
                        "ON f.id = a.folder_id WHERE f.album_id = ?1 AND f.path = ?2 AND a.name = ?3"));
    for (const auto& [folder, name] : in.met.unrecorded) {
      by_name.reset();
      VYX_TRY_STATUS(by_name.bind_all(in.album_id, folder, name));
      VYX_TRY_STATUS(by_name.run());
    }
  }
  const std::string sql =
      "DELETE FROM afiles WHERE id IN (SELECT a.id FROM afiles a JOIN afolders fo ON fo.id = a.folder_id "
      "WHERE fo.album_id = ?2 AND a.last_scan_time < ?1 AND a.id NOT IN (SELECT id FROM temp_index_met_files)" +
      db::and_in_album_scope_sql() + ")";
  VYX_TRY(std::int64_t deleted, sqlite::execute(*pc, sql, in.scan_time.count(), in.album_id));
  VYX_TRY_STATUS(pc->exec("DELETE FROM temp_index_met_files"));
  VYX_TRY_STATUS(tx.commit());
  if (deleted > 0) diag::out("Deleted {} stale records from DB.", deleted);
  return ok();
}

// Grouping off (the stored setting, else the run's argument) dissolves every RAW+JPEG pair of
// the album; the setting is held meanwhile so that a reconcile cannot interleave.
Status sync_raw_jpeg_pairs(const EndOfRunInput& in) {
  Status result = ok();
  utils::background_sync().with_pairing_setting([&](std::optional<bool>& setting) {
    if (setting.value_or(in.group_raw_jpeg_pairs)) return;
    auto pc = db::open_pooled_connection();
    if (!pc) {
      result = std::unexpected(pc.error());
      return;
    }
    auto cleared = sqlite::execute(**pc,
                                   "UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL "
                                   "WHERE media_subtype = 'raw_jpeg_pair' AND folder_id IN "
                                   "(SELECT id FROM afolders WHERE album_id = ?1)",
                                   in.album_id);
    if (!cleared) result = std::unexpected(cleared.error());
  });
  return result;
}

EndOfRunOutcome merged_files(const EndOfRunInput& in) {
  auto pc = db::open_pooled_connection();
  if (!pc) return {};
  const std::string scope = db::in_album_scope_sql("a");
  const std::string sql =
      "SELECT COUNT(*), COALESCE(SUM(a.size), 0) FROM afiles a JOIN afolders fo ON fo.id = a.folder_id "
      "WHERE fo.album_id = ?1 AND " + scope +
      " AND a.id IN (SELECT p.live_photo_video_id FROM afiles p JOIN afolders pf ON pf.id = p.folder_id "
      "WHERE pf.album_id = ?1 AND p.live_photo_video_id IS NOT NULL AND " + db::in_album_scope_sql("p") + ")";
  auto st = (*pc)->prepare(sql);
  if (!st || !st->bind(1, in.album_id)) return {};
  auto has = st->step();
  if (!has || !*has) return {};
  auto count = st->row().get<std::int64_t>(0);
  auto size = st->row().get<std::int64_t>(1);
  if (!count || !size) return {};
  return {static_cast<std::uint64_t>(std::max<std::int64_t>(0, *count)),
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, *size))};
}

}  // namespace

EndOfRunOutcome run_end_of_run_maintenance(const EndOfRunInput& in) {
  if (auto s = persist_folders(in); !s)
    diag::err("Failed to persist folder subfolder states for album {}: {}", in.album_id, s.error());
  if (auto s = remove_stale_folders(in); !s)
    diag::err("Failed to remove stale folders from album {}: {}", in.album_id, s.error());
  if (auto s = remove_stale_files(in); !s)
    diag::err("Failed to remove stale files from album {}: {}", in.album_id, s.error());
  if (auto s = sync_raw_jpeg_pairs(in); !s)
    diag::err("Failed to pair RAW+JPEG files after indexing album {}: {}", in.album_id, s.error());
  const EndOfRunOutcome merged = merged_files(in);
  (void)db::update_album_column(in.album_id, "last_scan_time", sqlite::Value{in.scan_time.count()});
  if (auto pc = db::open_pooled_connection()) {
    const IndexCounters& c = in.counters;
    (void)sqlite::execute(**pc,
                          "UPDATE albums SET skipped_count = ?1, skipped_size = ?2, failed_count = ?3, "
                          "failed_size = ?4, merged_count = ?5, merged_size = ?6 WHERE id = ?7",
                          c.skipped, c.skipped_size, c.failed, c.failed_size, merged.merged_count,
                          merged.merged_size, in.album_id);
  }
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
  const double seconds = std::chrono::duration<double>(elapsed).count();
  diag::out("[scan] album={} folder='{}' files={} skipped={} merged={} failed={} time={:.1f}s", album_id, root,
            c.processed, c.skipped, merged, c.failed, seconds);
}

}  // namespace vyx::indexing
