/*
 * Runs SQLite checkpoints that move the write-ahead log into the main file; checkpoint_database
 * opens a connection for the one call and hands it to run_wal_checkpoint, with a second mode as
 * fallback.
 */
#include "t_sqlite/checkpoint.hpp"

#include <filesystem>

#include "core/diag.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db {

Status run_wal_checkpoint(const sqlite::Connection& c, std::string_view mode) {
  auto busy = sqlite::query_value<std::int64_t>(c, fmt::format("PRAGMA wal_checkpoint({})", mode));
  if (!busy) return failf("Failed to checkpoint database with mode {}: {}", mode, busy.error());
  // SQLite reports a blocked checkpoint as 1 in the first column of a normal row, so a query that
  // succeeded can still mean failure.
  if (*busy != 0) return fail("Database checkpoint is busy. Please retry later.");
  return ok();
}

Status checkpoint_database(const std::string& path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return failf("Failed to inspect database '{}': {}", path, ec.message());
  if (!exists) return ok();
  auto opened = sqlite::Connection::open(path, kOpenFlags);
  if (!opened) return failf("Failed to open database for checkpoint: {}", opened.error().text);
  if (auto s = opened->busy_timeout(kBusyTimeoutMs); !s) return failf("Failed to set SQLite busy timeout: {}", s.error());
  auto truncated = run_wal_checkpoint(*opened, "TRUNCATE");
  if (truncated) return ok();
  // Only logged, because the caller gets the result of RESTART.
  diag::err("{}", truncated.error());
  return run_wal_checkpoint(*opened, "RESTART");
}

}  // namespace vyx::db
