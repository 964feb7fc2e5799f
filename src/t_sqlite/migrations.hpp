// The numbered schema migrations that bring a library database from the version in
// "PRAGMA user_version" to 24. Every step is harmless when its change is already there: column
// additions look at the table first, and objects are created IF NOT EXISTS.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// Writes "Current DB version: {}", "Applying migration {}: {}" and the result line to stdout.
Status run_migrations(sqlite::Connection& c);

// Whether the table has the column (byte-exact name); a missing table has no columns. The
// table name is always one of the program's own constants.
Result<bool> table_has_column(const sqlite::Connection& c, std::string_view table, std::string_view column);

Status set_foreign_keys_pragma(sqlite::Connection& c, std::int64_t value);
Status set_user_version_pragma(sqlite::Connection& c, std::int32_t version);
Result<std::int32_t> read_user_version(const sqlite::Connection& c);

// Tag tree indexes and the table of XMP tag paths.
Status ensure_tag_tree_indexes(sqlite::Connection& c);

}  // namespace vyx::db
