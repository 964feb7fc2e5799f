/*
 * Stores and loads thumbnail rows, mostly on a pooled connection held for one call. Reads come in
 * two shapes: a light one that only tells whether image bytes exist, and a full one that loads
 * them, with one row reader shared by the single and the many-file query. Columns are read by
 * position, so each select list and its reader have to change together.
 */
#include "t_sqlite/thumbnail_rows.hpp"

#include <fmt/format.h>

#include "t_sqlite/pool.hpp"

namespace vyx::db {
namespace {

// Tests the length inside SQLite so the image is not handed over. COALESCE turns the NULL length
// of missing data into 0, so NULL and empty data both give false.
constexpr std::string_view kSelectRecord =
    "SELECT id,file_id,error_code,thumb_key,thumb_mtime,thumb_size,updated_at,\n"
    "            COALESCE(length(thumb_data),0)>0 FROM athumbs WHERE file_id=?1";
constexpr std::string_view kSelectWithData =
    "SELECT id, file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at\n"
    "                FROM athumbs WHERE file_id = ?1";

// One row of "id, file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at".
Result<AThumb> thumb_from_row(const sqlite::Row& r) {
  AThumb t;
  VYX_TRY(t.id, r.get<std::optional<std::int64_t>>(0));
  VYX_TRY(t.file_id, r.get<std::int64_t>(1));
  VYX_TRY(t.error_code, r.get<std::int64_t>(2));
  VYX_TRY(auto data, r.get<std::optional<sqlite::Blob>>(3));
  // Empty data is left as none, so a present thumb_data always has at least one byte here.
  if (data && !data->empty()) t.thumb_data = std::move(*data);
  VYX_TRY(t.thumb_key, r.get<std::optional<std::string>>(4));
  VYX_TRY(t.thumb_mtime, r.get<std::optional<std::int64_t>>(5));
  VYX_TRY(t.thumb_size, r.get<std::optional<std::int64_t>>(6));
  VYX_TRY(t.updated_at, r.get<std::optional<std::int64_t>>(7));
  return t;
}

}  // namespace

Status store_thumbnail_row(const AThumb& row) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  std::optional<sqlite::Blob> data;
  if (row.thumb_data) data = *row.thumb_data;
  // The arguments follow the order of ?1 to ?7 in the statement. The row's `id` is not among them,
  // so a value set there is ignored.
  VYX_TRY_STATUS(sqlite::execute(*c, kStoreThumbnailSql, row.file_id, row.error_code, data, row.thumb_key,
                                 row.thumb_mtime, row.thumb_size, row.updated_at));
  return ok();
}

Result<std::optional<std::pair<AThumb, bool>>> load_thumbnail_record(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(kSelectRecord));
  VYX_TRY_STATUS(st.bind_all(file_id));
  return sqlite::first_row<std::pair<AThumb, bool>>(st, [](const sqlite::Row& r) -> Result<std::pair<AThumb, bool>> {
    // Without the thumb_data column, the fields from thumb_key on sit one position lower than in
    // thumb_from_row. thumb_data stays unset here, so has_bytes() is false even when the returned
    // flag is true.
    AThumb t;
    VYX_TRY(t.id, r.get<std::optional<std::int64_t>>(0));
    VYX_TRY(t.file_id, r.get<std::int64_t>(1));
    VYX_TRY(t.error_code, r.get<std::int64_t>(2));
    VYX_TRY(t.thumb_key, r.get<std::optional<std::string>>(3));
    VYX_TRY(t.thumb_mtime, r.get<std::optional<std::int64_t>>(4));
    VYX_TRY(t.thumb_size, r.get<std::optional<std::int64_t>>(5));
    VYX_TRY(t.updated_at, r.get<std::optional<std::int64_t>>(6));
    VYX_TRY(bool has_data, r.get<bool>(7));
    return std::pair{std::move(t), has_data};
  });
}

Result<std::optional<std::string>> load_thumb_key(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(auto key, sqlite::query_optional<std::optional<std::string>>(
                        *c, "SELECT thumb_key FROM athumbs WHERE file_id = ?1", file_id));
  // A missing row and a row whose key is NULL both come out as none, so the caller cannot tell
  // them apart.
  if (!key) return std::optional<std::string>{};
  return std::move(*key);
}

Result<std::optional<AThumb>> load_thumbnail_row(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(kSelectWithData));
  VYX_TRY_STATUS(st.bind_all(file_id));
  return sqlite::first_row<AThumb>(st, thumb_from_row);
}

// The rows come in no promised order, a file without a row is simply absent, and a repeated id
// does not repeat its row, so match results by file_id, not by position.
Result<std::vector<AThumb>> load_thumbnail_rows(const std::vector<std::int64_t>& file_ids) {
  if (file_ids.empty()) return std::vector<AThumb>{};
  std::string marks;
  // One placeholder per id: three ids give "?,?,?". The list therefore has to stay within SQLite's
  // limit on bound parameters.
  for (std::size_t i = 0; i < file_ids.size(); ++i) marks += i ? ",?" : "?";
  std::string sql = fmt::format(
      "SELECT id, file_id, error_code, thumb_data, thumb_key, thumb_mtime, thumb_size, updated_at\n"
      "            FROM athumbs WHERE file_id IN ({})",
      marks);
  // Declared before the statement so that it is destroyed after it; the statement must not outlive
  // its connection's loan.
  VYX_TRY(PooledConnection c, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, c->prepare(sql));
  for (std::size_t i = 0; i < file_ids.size(); ++i) VYX_TRY_STATUS(st.bind(static_cast<int>(i + 1), file_ids[i]));
  return sqlite::collect<AThumb>(st, thumb_from_row);
}

Result<std::int64_t> delete_thumbnail_row(std::int64_t file_id) {
  VYX_TRY(PooledConnection c, open_pooled_connection());
  return sqlite::execute(*c, "DELETE FROM athumbs WHERE file_id = ?1", file_id);
}

Result<std::set<std::string, std::less<>>> load_referenced_thumb_keys(const sqlite::Connection& c) {
  // The NULL filter is needed because each key is read as a plain string. The set then merges
  // equal keys, and std::less<> allows lookups by string_view without building a string.
  VYX_TRY(sqlite::Statement st, c.prepare("SELECT thumb_key FROM athumbs WHERE thumb_key IS NOT NULL"));
  VYX_TRY(auto keys, sqlite::collect<std::string>(st, [](const sqlite::Row& r) { return r.get<std::string>(0); }));
  return std::set<std::string, std::less<>>(keys.begin(), keys.end());
}

}  // namespace vyx::db
