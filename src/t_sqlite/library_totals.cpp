/*
 * Reads both totals with one aggregate query, so count and size describe the same state of the
 * table.
 */
#include "t_sqlite/library_totals.hpp"

#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

Result<std::optional<FileTotals>> read_library_file_totals(const std::string& db_path) {
  // Without SQLITE_OPEN_CREATE, a missing file fails here instead of being created empty.
  auto c = sqlite::Connection::open(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!c) return failf("Failed to open library DB: {}", c.error().text);
  (void)c->busy_timeout(kBusyTimeoutMs);
  // SUM over no rows is NULL, so an empty table needs COALESCE to give 0.
  auto st = c->prepare("SELECT COUNT(id), COALESCE(SUM(size), 0) FROM afiles");
  // SQLite reads the file lazily, so one that is no database can get past the open and fail here.
  if (!st) return std::optional<FileTotals>();
  auto has = st->step();
  if (!has || !*has) return std::optional<FileTotals>();
  auto count = st->row().get<std::int64_t>(0);
  auto total = st->row().get<std::int64_t>(1);
  if (!count || !total) return std::optional<FileTotals>();
  return std::optional<FileTotals>(FileTotals{*count, *total});
}

}  // namespace vyx::db
