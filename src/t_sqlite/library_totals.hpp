// The number and total size of a library's file rows, read straight from its database file
// (read-only, not through the pool: the library need not be the current one).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vyx::db {

struct FileTotals {
  std::int64_t count = 0;
  std::int64_t total_size = 0;
};

// "Failed to open library DB: {}" when the file cannot be opened; absent when it opens but holds
// no readable file table (a file that is not a library database yet, for example).
Result<std::optional<FileTotals>> read_library_file_totals(const std::string& db_path);

}  // namespace vyx::db
