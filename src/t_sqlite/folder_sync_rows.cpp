/*
 * Finds the folders whose pairing is out of date and stores what a sync learned: file names,
 * subfolder flags and cloud states. The two functions that store a list prepare one UPDATE, run it
 * for each entry and commit at the end, so an error on one entry leaves none of the list stored.
 */
#include "t_sqlite/folder_sync_rows.hpp"

#include "t_sqlite/folder_state.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

Result<std::set<std::int64_t>> load_stale_pairing_folder_ids() {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The scanner test sits in the join, not in WHERE, so that folders without a state row survive
  // the LEFT JOIN. Their version then reads as 0, below the current 5, and they count as stale,
  // just as in is_folder_pairing_stale.
  VYX_TRY(sqlite::Statement st, c->prepare("SELECT f.id\n"
                                           "FROM afolders f\n"
                                           "LEFT JOIN folder_scan_state state\n"
                                           "ON state.folder_id = f.id AND state.scanner = ?1\n"
                                           "WHERE COALESCE(state.version, 0) < ?2"));
  VYX_TRY_STATUS(st.bind_all(kLivePhotoPairingScanner, kLivePhotoPairingVersion));
  VYX_TRY(std::vector<std::int64_t> ids,
          sqlite::collect<std::int64_t>(st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  return std::set<std::int64_t>(ids.begin(), ids.end());
}

// Finds the row by id alone; an unknown id changes nothing and still answers ok.
Status rename_file_row_only(std::int64_t file_id, const std::string& name, const std::optional<std::string>& name_pinyin,
                            UnixMillis scan_time, bool cloud_only) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY_STATUS(sqlite::execute(
      *c, "UPDATE afiles SET name = ?1, name_pinyin = ?2, last_scan_time = ?3, cloud_only = ?4 WHERE id = ?5", name,
      name_pinyin, scan_time.count(), cloud_only, file_id));
  return ok();
}

Status store_subfolder_flags(std::int64_t album_id, const std::vector<std::pair<std::string, bool>>& flags) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY(sqlite::Statement st, c->prepare("UPDATE afolders\nSET has_subfolders = ?1\nWHERE " + folder_at_path_sql("?2", "?3")));
  for (const auto& [path, flag] : flags) {
    st.reset();
    VYX_TRY_STATUS(st.bind_all(flag, album_id, path));
    VYX_TRY_STATUS(st.run());
  }
  return tx.commit();
}

Status store_cloud_states(const std::vector<std::pair<std::int64_t, bool>>& states) {
  // Avoids opening a connection and a transaction for nothing.
  if (states.empty()) return ok();
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY(sqlite::Statement st, c->prepare("UPDATE afiles SET cloud_only = ?1 WHERE id = ?2"));
  for (const auto& [id, cloud] : states) {
    st.reset();
    VYX_TRY_STATUS(st.bind_all(cloud, id));
    VYX_TRY_STATUS(st.run());
  }
  return tx.commit();
}

}  // namespace vyx::db
