#include "t_ai/search/eligible_rows.hpp"

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/conditions.hpp"

namespace vyx::ai {

namespace {

// The head of the statement, line breaks and indentation included (the warm copy is kept per
// statement text).
constexpr std::string_view kEligibleHead =
    "SELECT a.id, a.embeds\n"
    "            FROM afiles a\n"
    "            WHERE a.embeds IS NOT NULL";

}  // namespace

std::string eligible_rows_sql(std::int64_t file_type) {
  // Whether a folder lies outside search depends on the folder alone, so those folders are found
  // once, as a list SQLite builds before the scan: tested per file (the folder joined and its
  // album's excluded folders compared by path for every row), they made the first search of a
  // large library take seconds. The unary + keeps the folder index out, so the rows still come
  // in the scan's order. A file whose folder row is missing fails the album scope, as it did
  // with the folder joined.
  std::string sql(kEligibleHead);
  sql += " AND +a.folder_id IN (SELECT b.id FROM afolders b WHERE ";
  sql += db::search_inclusion_sql();
  sql += ")";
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
