/*
 * Answers two small questions with one query each, on a pooled connection that is held until the
 * function returns.
 */
#include "t_sqlite/marks/file_checks.hpp"

#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"

namespace vyx::db {

Result<std::int64_t> count_folder_thumbnails(std::int64_t file_type, std::int64_t folder_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  std::string sql = "SELECT COUNT(b.id) FROM afiles a JOIN athumbs b ON a.id = b.file_id WHERE a.folder_id = ?";
  if (auto kinds = file_type_filter_sql(file_type)) sql += " AND " + *kinds;
  // The folder id is the only value bound, so the condition added above must carry its own values
  // in its text.
  return sqlite::query_value<std::int64_t>(*c, sql, folder_id);
}

Result<bool> load_file_has_tags(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  // A row whose flag was never set counts as untagged.
  VYX_TRY(std::optional<bool> flag,
          sqlite::query_value<std::optional<bool>>(*c, "SELECT has_tags FROM afiles WHERE id = ?1", file_id));
  return flag.value_or(false);
}

}  // namespace vyx::db
