// A plain library view as a list of file ids in its order, with its total size, and the same
// view grouped by day, month or year: found in the view cache for the snapshot's generation or
// read from the snapshot and stored.
//
// Reading a view walks every file once. The visibility conditions (companion videos, album
// scope, search exclusion) cost more per file than anything else in the statement, so the walk
// leaves them to a small in-memory picture of the library read first from the same snapshot
// (folders in scope with their album's kind mask and size filter, companion videos of visible
// Live Photos) and sorts in memory instead of walking an index in view order, comparing values
// as SQLite does. Where a stored value is of a kind that picture does not decide the same way
// (a real where an integer belongs, an overflowing sum), the view is read again by the plain
// statement instead, so the answers are always the statement's own. A walk whose rows' order does
// not matter to it (it keeps them by id, or sorts them) reads them in one step through a row fold
// (row_fold.hpp).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/view_cache.hpp"
#include "t_sqlite/query/view_snapshot.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

struct ViewSpec {
  const QueryConditions& conds;  // plain conditions: filter_sql set, no join
  std::vector<OrderTerm> order;
  std::string order_sql;  // the same order as ORDER BY text
};

// Day, month or year groups of a view.
struct DateGrouping {
  std::string_view column;  // the date column of the group key
  LocalPeriod period;
  std::string_view unknown_id;  // "unknown-date", …
  bool newest_first = false;
};

// Whether a view of these conditions can be cached at all.
bool cacheable_view(const QueryConditions& conds);

Result<std::shared_ptr<const CachedView>> cached_view(const ViewSnapshot& snap, const ViewSpec& spec);
// The count and size of a view: from its cached ids when they were read with the size, else by
// one walk that keeps no order (a count asked first pays no sort). None when the statement must
// answer.
Result<std::optional<CachedTotals>> cached_totals(const ViewSnapshot& snap, const ViewSpec& spec);
// The count and size of a view as the cache holds them for `generation` in the library file
// `db_path`, found without waiting and without reading anything; none when the cache is busy or
// has no whole answer (then cached_totals decides). The caller still has to show that the
// generation holds (library_unchanged_now).
std::optional<CachedTotals> cached_totals_now(const std::string& db_path, const ViewSpec& spec,
                                             std::uint64_t generation);
// None when the stored values leave the grouping to the statements.
Result<std::shared_ptr<const CachedGroups>> cached_groups(const ViewSnapshot& snap, const ViewSpec& spec,
                                                          const DateGrouping& grouping);

// The records of these ids in this order, read on the snapshot (ids that are gone are left out).
Result<std::vector<AFile>> files_in_order(const ViewSnapshot& snap, const std::int64_t* ids, std::size_t n);

}  // namespace vyx::db
