// Reads the rows of a statement in one step instead of one step per row: the statement is
// folded into the aggregate vyx_fold(?, its columns…), and SQLite hands each row's values to a
// callback of the caller while it scans. A walk over a million rows saves the return to the
// caller and a call per column of each row, about a quarter of its instructions.
//
// The rows come in the order SQLite scans them, which SQL does not promise: a fold is for work
// that does not depend on the order of the rows (counting, tallying by id, sorting afterwards).
// A statement with an ORDER BY is read as a subquery, which costs about what the fold saves.
// Every connection of the pool has the function (install_row_fold).
#pragma once
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::sqlite {

Status install_row_fold(const Connection& conn);

// The statement that folds the rows of `select_sql` (a SELECT of `columns` result columns whose
// parameters are anonymous or numbered up to `params`): its own parameters keep their numbers,
// and the fold's state is parameter `params + 1`.
std::string row_fold_sql(std::string_view select_sql, int columns, int params);

// Called with the values of one row (the fold's arguments, valid during the call); false stops
// the walk.
using RowVisit = bool (*)(void* self, sqlite3_value** values);

// Runs a prepared fold (its own values bound) and calls visit(self, values) for each row:
// true when every row was visited, false when visit stopped the walk. An exception of `visit`
// ends the walk and is thrown again here, outside SQLite. Failures are the database's texts.
Result<bool> run_row_fold(Statement& st, int params, void* self, RowVisit visit);

template <class Visit>
Result<bool> run_row_fold(Statement& st, int params, Visit& visit) {
  return run_row_fold(st, params, &visit,
                      [](void* self, sqlite3_value** values) { return (*static_cast<Visit*>(self))(values); });
}

}  // namespace vyx::sqlite
