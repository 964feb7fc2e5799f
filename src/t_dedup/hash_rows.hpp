// The rows of the content-hash cache (`file_hashes`) as the duplicate scan reads and writes them,
// and its library-wide candidate query. A cached hash is valid for a file while its size and its
// modification time (0 when missing) are both the file's.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

// One file the scan may hash.
struct Candidate {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;           // modified_at, 0 when missing
  std::optional<std::string> path;  // folder path, '/', name
};

// One candidate row of library_candidates.
Result<Candidate> map_dedup_row(const sqlite::Row& row);
// Every file whose positive size another file shares, largest first.
Result<std::vector<Candidate>> library_candidates(const sqlite::Connection& c);

// For each candidate, whether its cached hash is valid.
Result<std::vector<bool>> cached_hash_validity(const sqlite::Connection& c, std::span<const Candidate> candidates);

// A hash to store, or (without `hash`) a cached one to drop.
struct HashWrite {
  std::int64_t file_id = 0;
  std::optional<std::string> hash;
  std::int64_t file_size = 0;
  std::int64_t mtime = 0;
  std::int64_t computed_at = 0;
};

// The writes in one transaction of their own: all of them, or none on an error.
Status write_hash_batch(sqlite::Connection& c, std::span<const HashWrite> writes);

}  // namespace vyx::dedup
