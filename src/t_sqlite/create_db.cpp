/*
 * Prepares the current library's database in one bracketed operation: resolve the path, drop an
 * old corruption mark, probe an existing file, then build the schema over a pooled connection.
 * Corruption met by the probe or during the build ends the same way, with the path marked and
 * kDatabaseCorrupted returned. The mark outlives the call, and is_database_corrupted reads it back
 * later.
 */
#include "t_sqlite/create_db.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/diag.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/marker.hpp"
#include "t_sqlite/migrations.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/schema.hpp"

namespace vyx::db {

namespace {

// Only damaged stops create_db_in_operation; skipped means the probe reached no verdict (a busy
// file, for instance), and the build goes on as it does after sound.
enum class Check { sound, damaged, skipped };

// Reads "PRAGMA quick_check(1)" on a read-only connection of its own, so a damaged file is
// judged before any connection that could write to it is opened.
Check integrity_precheck(const std::string& path) {
  auto damaged_code = [](int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; };
  auto skipped = [](const std::string& why) {
    diag::err("create_db: integrity pre-check skipped ({}); falling back to migration open", why);
    return Check::skipped;
  };
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!conn) return damaged_code(conn.error().code) ? Check::damaged : skipped(conn.error().text);
  sqlite3_busy_timeout(conn->get(), kBusyTimeoutMs);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn->get(), "PRAGMA quick_check(1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite3_errmsg(conn->get());
    sqlite3_finalize(st);
    // The low byte of an extended result code is its primary code: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xff gives 11, SQLITE_CORRUPT.
    return damaged_code(rc & 0xff) ? Check::damaged : skipped(text);
  }
  rc = sqlite3_step(st);
  Check result;
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(st, 0) != SQLITE_TEXT) {
      result = skipped("Invalid column type at index: 0");
    } else {
      // Copied because SQLite frees the column text when the statement is finalized.
      std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      result = text == "ok" ? Check::sound : Check::damaged;
    }
  } else if (rc == SQLITE_DONE) {
    result = skipped(std::string(sqlite::kNoRows));
  } else {
    std::string text = sqlite3_errmsg(conn->get());
    result = damaged_code(rc & 0xff) ? Check::damaged : skipped(text);
  }
  sqlite3_finalize(st);
  return result;
}

Status create_schema(PooledConnection& pc) {
  sqlite::Connection& c = pc.connection_mut();
  for (const auto& s : schema::base_statements()) {
    if (!s.needs_column.empty()) {
      // needs_column reads "table.column"; the statement is left out when that table lacks the
      // column.
      auto dot = s.needs_column.find('.');
      VYX_TRY(bool has, table_has_column(c, s.needs_column.substr(0, dot), s.needs_column.substr(dot + 1)));
      if (!has) continue;
    }
    auto r = c.exec(s.sql);
    if (!r && !s.ignore_failure) return r;
  }
  VYX_TRY_STATUS(run_migrations(c));
  for (const auto& batch : schema::post_migration_batches()) VYX_TRY_STATUS(c.exec(batch));
  return ok();
}

Status create_db_in_operation() {
  VYX_TRY(std::string path, current_db_path());
  // Cleared before the probe, so a mark left afterwards comes from this run's findings.
  clear_database_corrupted_mark(path);
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec) {
    if (integrity_precheck(path) == Check::damaged) {
      diag::err("create_db: corruption detected for '{}'", path);
      mark_database_corrupted(path);
      return fail(ErrorCode::corrupted, std::string(kDatabaseCorrupted));
    }
  }
  // The lambda catches the early returns of VYX_TRY, so a failed open or build still reaches the
  // corruption test below; the pooled connection is released before the path is marked.
  Status result = [&]() -> Status {
    VYX_TRY(PooledConnection pc, open_pooled_connection());
    return create_schema(pc);
  }();
  if (!result && result.error().code == ErrorCode::corrupted) {
    diag::err("create_db: database corruption detected for '{}': {}", path, result.error());
    mark_database_corrupted(path);
    return fail(ErrorCode::corrupted, std::string(kDatabaseCorrupted));
  }
  return result;
}

}  // namespace

Status create_db() {
  VYX_TRY_STATUS(begin_db_operation());
  // Held in a variable so that end_db_operation also runs after a failure; a refused begin returns
  // earlier and is not paired with an end.
  Status result = create_db_in_operation();
  end_db_operation();
  return result;
}

bool is_database_corrupted() {
  auto path = current_db_path();
  if (!path) {
    diag::err("is_database_corrupted: failed to resolve current db path: {}", path.error());
    return false;
  }
  return is_database_marked_corrupted(*path);
}

}  // namespace vyx::db
