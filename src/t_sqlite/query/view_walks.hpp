// Reading a library view whole: the walks that find its files in order with their count, total
// size and date groups, deciding visibility through the picture of view_visibility.hpp, and the
// plain statement that answers where the picture cannot.
//
// A walk reads every file once, from the source that serves it best: the narrow index of the
// view columns, the timeline's index in the timeline's own order (then nothing is sorted), the
// index of a filter that keeps few files, or the table. Where an index holds the view's order
// (or the order is the id's) a second walk reads the ids in that order; else the walk's keys are
// sorted in memory as SQLite orders them. The choice comes from the indexes the library has
// (view_indexes.hpp) and the query's shape, and changes no answer, only its cost.
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "t_sqlite/query/view_cache.hpp"
#include "t_sqlite/query/view_groups.hpp"
#include "t_sqlite/query/view_keys.hpp"
#include "t_sqlite/query/view_lists.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db::view_walk {

// What one walk of a view gathers: only its totals (a count asked first), the ordered ids, or
// the ordered ids with what its date groups need.
enum class Gather { totals, order, groups };

struct ReadView {
  CachedView view;
  std::int64_t count = 0;  // the view's files, also when only the totals were gathered
  GroupTally tally;                   // for a grouping
  WalkVector<std::uint32_t> group_of;  // for a grouping: each file's group, in view order
  bool exact = true;
  bool order_broken = false;  // a fold gave the rows out of the index's order (walk_in_order)
};

// The view through the in-memory picture; `exact` false when the picture cannot decide it.
Result<ReadView> read_view_fast(const sqlite::Connection& c, const ViewSpec& spec, Gather gather,
                                const DateGrouping* grouping);
// The view by the plain statement, in SQLite's own order.
Result<CachedView> read_view_plain(const sqlite::Connection& c, const ViewSpec& spec);

}  // namespace vyx::db::view_walk
