// The stored folder state (see folder_state.hpp).
#include "t_sqlite/folder_state.hpp"

#include <vector>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

namespace {

// Rows with a NULL flag are left out, so a path missing from the result means "not known" and must
// not be read as "has no subfolders". The braces take the placeholder list.
constexpr std::string_view kSubfolderStateSql =
    "SELECT path, modified_at, has_subfolders\n"
    "                FROM afolders\n"
    "                WHERE path IN ({})\n"
    "                  AND has_subfolders IS NOT NULL";

// For 3 this gives "?, ?, ?". SQLite numbers bare question marks from 1, left to right, which is
// why the caller binds entry i at i + 1.
std::string subfolder_placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

Result<std::map<std::string, SubfolderState>> load_subfolder_states(const sqlite::Connection& c,
                                                                    std::span<const std::string> paths) {
  std::map<std::string, SubfolderState> states;
  // Each batch gets its own statement, since the number of placeholders is part of the text: 1200
  // paths run as 500, 500 and 200.
  for (std::size_t start = 0; start < paths.size(); start += kSubfolderStateBatch) {
    const auto batch = paths.subspan(start, std::min(kSubfolderStateBatch, paths.size() - start));
    VYX_TRY(sqlite::Statement st, c.prepare(fmt::format(kSubfolderStateSql, subfolder_placeholders(batch.size()))));
    for (std::size_t i = 0; i < batch.size(); ++i) VYX_TRY_STATUS(st.bind(static_cast<int>(i + 1), batch[i]));
    for (;;) {
      VYX_TRY(bool has_row, st.step());
      if (!has_row) break;
      VYX_TRY(std::string path, st.row().get<std::string>(0));
      VYX_TRY(std::optional<std::int64_t> modified_at, st.row().get<std::optional<std::int64_t>>(1));
      VYX_TRY(std::int64_t flag, st.row().get<std::int64_t>(2));
      // The query has no album filter; should two albums hold the same path, the row read later
      // wins.
      states[std::move(path)] = SubfolderState{modified_at, flag != 0};
    }
  }
  return states;
}

Result<std::map<std::string, SubfolderState>> load_subfolder_states(std::span<const std::string> paths) {
  // Nothing asked for means no connection is taken from the pool.
  if (paths.empty()) return std::map<std::string, SubfolderState>{};
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return load_subfolder_states(*c, paths);
}

// One UPDATE writes both values, so a reader never sees a new time beside an old flag. An empty
// `modified_at` is stored as NULL, and a folder without a row changes nothing and still succeeds.
Status update_folder_mtime(std::int64_t album_id, const std::string& path, std::optional<std::int64_t> modified_at,
                           bool has_subfolders) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Transaction tx, begin_transaction(c));
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "UPDATE afolders\n"
                                 "SET modified_at = ?1, has_subfolders = ?2\n"
                                 "WHERE " + folder_at_path_sql("?3", "?4"),
                                 modified_at, has_subfolders, album_id, path));
  return tx.commit();
}

Result<bool> is_folder_pairing_stale(std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(std::optional<std::int64_t> version,
          sqlite::query_optional<std::int64_t>(
              *c, "SELECT version FROM folder_scan_state WHERE folder_id = ?1 AND scanner = ?2", folder_id,
              kLivePhotoPairingScanner));
  // With the current version 5, a missing row or a stored 4 is stale, while 5 or anything higher
  // is not.
  return !version || *version < kLivePhotoPairingVersion;
}

Status set_folder_scan_version(std::int64_t folder_id, const Clock& clock) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // The first pairing of a folder inserts its row and later ones overwrite version and time, so
  // there is one row per folder and scanner. SQLite accepts this ON CONFLICT clause only with a
  // unique key on exactly these two columns.
  VYX_TRY_STATUS(sqlite::execute(*c,
                                 "INSERT INTO folder_scan_state (folder_id, scanner, version, updated_at)\n"
                                 "VALUES (?1, ?2, ?3, ?4)\n"
                                 "ON CONFLICT(folder_id, scanner) DO UPDATE SET\n"
                                 "version = excluded.version,\n"
                                 "updated_at = excluded.updated_at",
                                 folder_id, kLivePhotoPairingScanner, kLivePhotoPairingVersion,
                                 clock.now_unix().count()));
  return ok();
}

}  // namespace vyx::db
