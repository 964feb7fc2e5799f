// A record read from one table of {SQL expression, reader}, one entry per selected column in
// select order. The same table writes the select list and reads the row, so a column added,
// dropped or moved on one side moves on the other too.
#pragma once
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

template <class Rec>
struct Column {
  std::string sql;
  Status (*read)(const sqlite::Row&, int, Rec&);
};

template <class Rec>
using ColumnTable = std::vector<Column<Rec>>;

// "SELECT a, b, ..." without the FROM.
template <class Rec>
std::string select_list(const ColumnTable<Rec>& columns) {
  std::string s = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) s += ", ";
    s += columns[i].sql;
  }
  return s;
}

// Reads every column in table order; the first failing column ends the whole record. A
// statement with fewer columns than the table fails (SQLite would read the missing ones as
// NULL); trailing extra columns are the caller's own.
template <class Rec>
Status read_columns(const ColumnTable<Rec>& columns, const sqlite::Row& row, Rec& out) {
  if (static_cast<std::size_t>(row.column_count()) < columns.size())
    return fail(fmt::format("Row has {} columns, expected {}", row.column_count(), columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) VYX_TRY_STATUS(columns[i].read(row, static_cast<int>(i), out));
  return ok();
}

// Reads column `i` into `out`, as the row's typed getter converts it.
template <class T>
Status read_column(const sqlite::Row& row, int i, T& out) {
  VYX_TRY(T v, row.get<T>(i));
  out = std::move(v);
  return ok();
}

// The reader of a column that goes straight into `Member` of the record.
template <class Rec, auto Member>
Status into(const sqlite::Row& row, int i, Rec& rec) {
  return read_column(row, i, rec.*Member);
}

// The reader of a row id: never NULL in a row, stored in the record's optional id.
template <class Rec>
Status id_into(const sqlite::Row& row, int i, Rec& rec) {
  VYX_TRY(std::int64_t id, row.get<std::int64_t>(i));
  rec.id = id;
  return ok();
}

}  // namespace vyx::db
