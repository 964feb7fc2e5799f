#include "t_ai/search/eligible_rows.hpp"

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/conditions.hpp"

namespace vyx::ai {

namespace {

// The fixed head of the statement, line breaks and indentation included (the warm copy is
// kept per statement text).
constexpr std::string_view kEligibleHead =
    "SELECT a.id, a.embeds\n"
    "            FROM afiles a\n"
    "            LEFT JOIN afolders b ON a.folder_id = b.id\n"
    "            WHERE a.embeds IS NOT NULL";

}  // namespace

std::string eligible_rows_sql(std::int64_t file_type) {
  std::string sql(kEligibleHead);
  sql += " AND ";
  sql += db::search_inclusion_sql();
  sql += db::and_in_album_scope_sql();
  if (auto kind = db::file_type_filter_sql(file_type)) {
    sql += " AND ";
    sql += *kind;
  }
  return sql;
}

Status for_each_eligible_row(const sqlite::Connection& c, const std::string& sql,
                             const std::function<void(std::int64_t id, std::span<const std::uint8_t> blob)>& row) {
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  sqlite3_stmt* raw = st.get();
  for (;;) {
    VYX_TRY(bool more, st.step());
    if (!more) return ok();
    const std::int64_t id = sqlite3_column_int64(raw, 0);
    // A blob column is read as bytes; sqlite3_column_bytes after sqlite3_column_blob.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 1));
    const int size = sqlite3_column_bytes(raw, 1);
    row(id, std::span<const std::uint8_t>(data, data ? static_cast<std::size_t>(size) : 0));
  }
}

}  // namespace vyx::ai
