// A plain-text description of a database's schema read back from sqlite_master and the
// table_info / foreign_key_list / index_list pragmas, for golden comparisons.
#pragma once
#include <string>

#include "t_sqlite/sqlite.hpp"

namespace vyx::db::test {

// `ordered_columns` keeps each table's column order (a new database); without it columns are
// sorted by name, so a database that reached the schema through migrations compares equal.
std::string describe_schema(const sqlite::Connection& c, bool ordered_columns);

}  // namespace vyx::db::test
