// Folding a database's write-ahead log into its main file, so the ".db" file alone is complete
// before it is copied (storage moves and backups).
#pragma once
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// "PRAGMA wal_checkpoint({mode})"; a busy answer fails with
// "Database checkpoint is busy. Please retry later."
Status run_wal_checkpoint(const sqlite::Connection& c, std::string_view mode);

// TRUNCATE checkpoint on a connection of its own (outside the pool and the gate), RESTART when
// that fails; a missing file is success with nothing done (and nothing created).
Status checkpoint_database(const std::string& path);

}  // namespace vyx::db
