/*
 * Loads the description of the indexes on `afiles` into a list with one entry per index, then
 * answers questions about it from memory. The read folds one row per key column into entries, and
 * the lookups scan that list without going back to the database. The answers therefore describe
 * the schema as it was when the list was read.
 */
#include "t_sqlite/query/view_indexes.hpp"

#include <algorithm>

namespace vyx::db::view_walk {

Result<FileIndexes> FileIndexes::read(const sqlite::Connection& c) {
  // One statement over both pragmas; the key columns only (xinfo's key flag), in their order.
  VYX_TRY(sqlite::Statement st,
          c.prepare("SELECT l.name, l.partial, x.name, x.desc, x.coll FROM pragma_index_list('afiles') l,"
                    " pragma_index_xinfo(l.name) x WHERE x.key = 1 ORDER BY l.name, x.seqno"));
  FileIndexes out;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    const auto text = [&](int i) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
      return std::string(p ? p : "");
    };
    std::string name = text(0);
    // Rows arrive sorted by index name, so a new name means a new index and the last entry is the
    // only one to compare with.
    if (out.indexes_.empty() || out.indexes_.back().name != name) {
      out.indexes_.push_back(FileIndex{std::move(name), {}, sqlite3_column_int64(st.get(), 1) != 0, true});
    }
    FileIndex& index = out.indexes_.back();
    // An expression key has no column name.
    const bool column = sqlite3_column_type(st.get(), 2) != SQLITE_NULL;
    if (!column || sqlite3_column_int64(st.get(), 3) != 0 || text(4) != "BINARY") index.plain = false;
    // An expression key still takes its place, as an empty name, so that the columns after it keep
    // their positions.
    index.columns.push_back(column ? text(2) : std::string());
  }
  return out;
}

const FileIndex* FileIndexes::find(std::string_view name) const {
  const auto it = std::find_if(indexes_.begin(), indexes_.end(), [&](const FileIndex& i) { return i.name == name; });
  return it == indexes_.end() ? nullptr : &*it;
}

bool FileIndexes::covers(std::string_view name, const std::vector<std::string_view>& columns) const {
  const FileIndex* index = find(name);
  if (!index) return false;
  return std::all_of(columns.begin(), columns.end(), [&](std::string_view c) {
    return c == "id" || std::find(index->columns.begin(), index->columns.end(), c) != index->columns.end();
  });
}

bool FileIndexes::holds_order(const std::vector<std::string_view>& columns) const {
  if (columns.empty()) return false;
  return std::any_of(indexes_.begin(), indexes_.end(), [&](const FileIndex& i) {
    // The four-iterator form also compares lengths: an index on (a, b) does not hold the order
    // (a), because b would come before the id there.
    return !i.partial && i.plain && std::equal(i.columns.begin(), i.columns.end(), columns.begin(), columns.end());
  });
}

bool FileIndexes::searchable(std::string_view column) const {
  return std::any_of(indexes_.begin(), indexes_.end(),
                     [&](const FileIndex& i) { return !i.columns.empty() && i.columns.front() == column; });
}

}  // namespace vyx::db::view_walk
