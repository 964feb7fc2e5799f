// The total size of a view as SQLite's SUM gives it: integers only (a real, a text or an
// overflow leaves the total to the statement), each still counting the size of its Live Photo's
// companion video too. A walk passes the companions in scope and records their sizes; those its
// filter left out are looked up afterwards, by date in the timeline's index where it can.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/query/view_indexes.hpp"
#include "t_sqlite/query/view_visibility.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db::view_walk {

// Integers only; a real, a text or an overflow leaves the total to the statement.
struct SizeSum {
  std::int64_t total = 0;
  bool exact = true;
  void add(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL:
        return;
      case SQLITE_INTEGER:
        if (__builtin_add_overflow(total, sqlite3_column_int64(st, i), &total)) exact = false;
        return;
      default:
        exact = false;
    }
  }
  // A value found exact (`ok`) or not; NULL adds nothing.
  void add(bool ok, const std::optional<std::int64_t>& v) {
    if (!ok)
      exact = false;
    else if (v && __builtin_add_overflow(total, *v, &total))
      exact = false;
  }
};

// The companions' sizes a walk has seen, and the stills it showed whose size still lacks their
// companion's.
struct CompanionSizes {
  ValuesById size;  // of companions seen (NULL counts as 0)
  struct Pending {
    std::int64_t still = 0;
    std::int64_t companion = 0;  // the file its companion column names
    std::size_t at = 0;    // its place among the shown files, in walk order
    std::int64_t own = 0;  // its own size
    std::optional<std::int64_t> taken_date;  // the still's, when the walk reads it
    std::optional<std::int64_t> extra;       // the companion's size once found (0: gone)
  };
  std::vector<Pending> pending;
  bool exact = true;  // false once a companion's size was not an integer
  int taken_date_col = -1;  // the walk's column of the taken date, or -1
  template <class Row>
  void record(const Row& st, std::int64_t id, int col) {
    std::optional<std::int64_t> v;
    if (!read_int_or_null(st, col, v)) exact = false;
    size.add(id, v.value_or(0));
  }
  template <class Row>
  void add_pending(const Row& row, std::int64_t still, std::int64_t companion, std::size_t at, std::int64_t own) {
    Pending p{still, companion, at, own, std::nullopt, std::nullopt};
    if (taken_date_col >= 0) {
      sqlite3_value* date = row.at(taken_date_col);
      if (sqlite3_value_type(date) == SQLITE_INTEGER) p.taken_date = sqlite3_value_int64(date);
    }
    pending.push_back(p);
  }
  // Gives each pending still the size of its companion where one was recorded (sealed); false
  // while some still lacks it. Each still looks its companion up once, not once per step.
  bool take_found() {
    bool all = true;
    for (Pending& p : pending) {
      if (p.extra) continue;
      if (const std::int64_t* found = size.find(p.companion))
        p.extra = *found;
      else
        all = false;
    }
    return all;
  }
};

// Finds the sizes of the pending stills' companions: those the walk passed, then those a filter
// left out of it.
Status look_up_companion_sizes(const sqlite::Connection& c, const FileIndexes& indexes, CompanionSizes& sizes);

// Hands each pending still with its companion's size to `add(pending, companion size)`, which
// answers false on an overflow. False when a size is not one the walk can add (not an integer,
// or an overflow).
template <class Add>
Result<bool> add_companion_sizes(const sqlite::Connection& c, const FileIndexes& indexes, const Visibility& v,
                                 CompanionSizes& sizes, Add&& add) {
  if (sizes.pending.empty()) return true;
  if (!v.companion_ids_exact) return false;
  VYX_TRY_STATUS(look_up_companion_sizes(c, indexes, sizes));
  if (!sizes.exact) return false;
  for (const CompanionSizes::Pending& p : sizes.pending) {
    const std::int64_t extra = *p.extra;
    std::int64_t both = 0;
    if (__builtin_add_overflow(p.own, extra, &both) || !add(p, extra)) return false;
  }
  return true;
}

// A walk for a view's order alone leaves its total size unknown: the sizes of the companions
// its filter left out would have to be looked up (a rated view of a million files: a quarter of
// the walk), and a count asked later is answered by a walk of its own.
inline void leave_out_companion_sizes(SizeSum& sum) { sum.exact = false; }

}  // namespace vyx::db::view_walk
