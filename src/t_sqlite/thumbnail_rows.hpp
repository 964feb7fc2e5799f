// The statements of the `athumbs` table: a file's thumbnail state is one row (at most one per
// file) whose key names the cache file that holds its bytes (the thumbnail cache reads and
// writes those). Each function takes a connection from the pool unless it is given one.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// One `athumbs` row. error_code 0: made; 1: failed; 2: read as no thumbnail.
struct AThumb {
  std::optional<std::int64_t> id;  // none before the row is stored
  std::int64_t file_id = 0;
  std::int64_t error_code = 0;
  std::optional<std::string> thumb_key;
  std::optional<std::int64_t> thumb_mtime;
  std::optional<std::int64_t> thumb_size;
  std::optional<std::int64_t> updated_at;
  // The image bytes; never written to JSON as such (its Base64 text is, when attachable).
  std::optional<std::vector<std::uint8_t>> thumb_data;

  bool has_bytes() const { return thumb_data && !thumb_data->empty(); }
};

// The one statement that writes a row (a new row replaces the file's old one).
inline constexpr std::string_view kStoreThumbnailSql =
    "INSERT OR REPLACE INTO athumbs (file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at) \n"
    "                VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
Status store_thumbnail_row(const AThumb& row);

// The row without bytes, and whether its thumb_data column holds at least one byte.
Result<std::optional<std::pair<AThumb, bool>>> load_thumbnail_record(std::int64_t file_id);
Result<std::optional<std::string>> load_thumb_key(std::int64_t file_id);
// The row as stored, thumb_data included (empty data counts as none).
Result<std::optional<AThumb>> load_thumbnail_row(std::int64_t file_id);
// The rows of many files in one statement on one connection.
Result<std::vector<AThumb>> load_thumbnail_rows(const std::vector<std::int64_t>& file_ids);
// Rows deleted (0 or 1).
Result<std::int64_t> delete_thumbnail_row(std::int64_t file_id);
// Every key a row names, on the given connection (another library's database included).
Result<std::set<std::string, std::less<>>> load_referenced_thumb_keys(const sqlite::Connection& c);

}  // namespace vyx::db
