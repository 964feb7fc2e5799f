// The indexes of the files' table as this library holds them, read from SQLite's own description
// of them (the index_list and index_xinfo pragmas), and the three things a view walk asks of
// them: whether an index holds every column a statement reads of a file (SQLite then reads that
// index alone), whether one holds a view's order (SQLite then reads the order from it and sorts
// nothing), and whether a filter's column leads one (SQLite then searches that index rather than
// test every file). The walks are chosen from these answers and the query's shape, never from
// the text of a query plan, which is no interface SQLite keeps.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db::view_walk {

// The index that holds every column a walk reads for the usual filters (the visibility columns,
// the size, the dates, rating, flag and favourite, the companion column), about a quarter of the
// table's width: walking it reads a quarter of the pages a pass over the table does.
inline constexpr std::string_view kWalkIndex = "idx_afiles_view_columns";
// The same columns under the timeline's order (taken date, then id), for files whose id is set
// (true of every file): the default view is read in one pass of it.
inline constexpr std::string_view kTimelineWalkIndex = "idx_afiles_timeline_columns";

struct FileIndex {
  std::string name;
  std::vector<std::string> columns;  // key columns in order; the file id follows in every index
  bool partial = false;              // it holds only the files its WHERE admits
  bool plain = true;                 // every key a column, ascending, BINARY collation
};

class FileIndexes {
 public:
  static Result<FileIndexes> read(const sqlite::Connection& c);

  const FileIndex* find(std::string_view name) const;
  // Whether index `name` exists and holds every one of `columns` (bare column names).
  bool covers(std::string_view name, const std::vector<std::string_view>& columns) const;
  // Whether a full, plain index has exactly these key columns: an order by them, then by the id,
  // in one direction, is read from it.
  bool holds_order(const std::vector<std::string_view>& columns) const;
  // Whether an index leads with `column`, so that a condition on it can be searched there.
  bool searchable(std::string_view column) const;

 private:
  std::vector<FileIndex> indexes_;
};

}  // namespace vyx::db::view_walk
