// The files an image search compares: one statement over the library's files with an
// embedding, in the folders search may look at, within their album's scope, optionally of one
// kind. Its rows (id, blob) are read in the order SQLite yields them, without ORDER BY.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::ai {

// The statement for a `fileType` selector of the library queries (0: every kind).
std::string eligible_rows_sql(std::int64_t file_type);

// Runs `sql` on `c` and hands each row's id and blob (valid during the call) to `row`.
Status for_each_eligible_row(const sqlite::Connection& c, const std::string& sql,
                             const std::function<void(std::int64_t id, std::span<const std::uint8_t> blob)>& row);

}  // namespace vyx::ai
