#include "t_sqlite/query/view_walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/view_indexes.hpp"
#include "t_sqlite/query/view_sizes.hpp"
#include "t_sqlite/row_fold.hpp"

namespace vyx::db::view_walk {
namespace {

// The sort terms other than the file id, which every row carries anyway.
std::vector<const OrderTerm*> value_terms(const ViewSpec& spec) {
  std::vector<const OrderTerm*> out;
  for (const OrderTerm& t : spec.order)
    if (t.expr != "a.id") out.push_back(&t);
  return out;
}

// Where a walk reads its rows: SQLite's own choice (an index of a narrow filter), the narrow
// index of the view columns (kWalkIndex), or the files' table from end to end.
enum class WalkSource { planner, walk_index, whole_table };

// The walk's FROM with the index hint (or none): the folder joined only when a filter reads it.
std::string walk_from_hinted(const ViewSpec& spec, std::string_view hint) {
  return fmt::format(" FROM afiles a{}{}", hint,
                     spec.conds.filter_reads_folder ? " LEFT JOIN afolders b ON a.folder_id = b.id" : "");
}

std::string walk_from(const ViewSpec& spec, WalkSource source) {
  const std::string hint = source == WalkSource::walk_index    ? fmt::format(" INDEXED BY {}", kWalkIndex)
                           : source == WalkSource::whole_table ? std::string(" NOT INDEXED")
                                                               : std::string();
  return walk_from_hinted(spec, hint);
}

// A walk's result columns: their SQL, and the file columns that they and the view's filter read
// (none when an extra column is an expression of columns this walk does not know).
struct WalkColumns {
  std::string sql;
  std::optional<std::vector<std::string_view>> reads;
};

// The file columns an extra column reads: a sort term's own, or the one a bare column names.
std::optional<std::vector<std::string_view>> columns_of(const ViewSpec& spec, std::string_view expr) {
  for (const OrderTerm& t : spec.order)
    if (t.expr == expr && !t.columns.empty()) return t.columns;
  const auto bare = [](char ch) { return ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
  if (expr.size() > 2 && expr.starts_with("a.") && std::all_of(expr.begin() + 2, expr.end(), bare))
    return std::vector<std::string_view>{expr.substr(2)};
  return std::nullopt;
}

// The walk's columns: those the picture decides on (0 id, 1 folder, 2 kind, 3 width, 4 height),
// the size (5), then the extra columns asked for (sort keys, the group date). Every column read
// costs on each of a million rows (some 40 ns), so width and height are read only when an album
// in scope leaves out small pictures, the size only when the walk sums it (a walk for a view's
// order alone leaves its total to a count), and the companion column is left to the picture.
WalkColumns walk_columns(const ViewSpec& spec, const Visibility& v, const std::vector<std::string_view>& extra,
                         bool with_size) {
  WalkColumns out;
  out.sql = v.any_size_limit ? "a.id, a.folder_id, a.file_type, a.width, a.height"
                             : "a.id, a.folder_id, a.file_type, NULL, NULL";
  out.sql += with_size ? ", a.size" : ", NULL";
  std::vector<std::string_view> reads = {"id", "folder_id", "file_type"};
  if (v.any_size_limit) reads.insert(reads.end(), {"width", "height"});
  if (with_size) reads.push_back("size");
  bool known = true;
  for (std::string_view e : extra) {
    fmt::format_to(std::back_inserter(out.sql), ", {}", e);
    if (auto columns = columns_of(spec, e))
      reads.insert(reads.end(), columns->begin(), columns->end());
    else
      known = false;
  }
  reads.insert(reads.end(), spec.conds.filter_columns.begin(), spec.conds.filter_columns.end());
  if (known) out.reads = std::move(reads);
  return out;
}

// The walk's column of the taken date among the extra columns (from 6 on), or -1.
int taken_date_column(const std::vector<std::string_view>& extra) {
  for (std::size_t k = 0; k < extra.size(); ++k)
    if (extra[k] == "a.taken_date") return 6 + static_cast<int>(k);
  return -1;
}

std::string scan_sql(const ViewSpec& spec, const WalkColumns& columns, WalkSource source) {
  return fmt::format("SELECT {}{}{}", columns.sql, walk_from(spec, source), *spec.conds.filter_sql);
}


// How SQLite would read the files a view's filter keeps: through the index of a filter that
// keeps few of them (one in eight or fewer), through such an index although the filter keeps
// many, or by a pass over the table or an index in which it tests each file.
enum class FilterReach { no_filter_index, selective, broad };

// The walk reads much of the library, which one pass over a narrow index (or over the table)
// does fastest. SQLite would rather take the index of a filter (a rating, a kind) and look each
// match up in the table, which costs three times as much once the filter keeps more than a few
// files in ten. So where a condition of the filter can be searched in an index (one leads with
// its column), the matches are counted first, only as far as the bound: a broad filter stops
// counting early.
Result<FilterReach> filter_reach(const sqlite::Connection& c, const FileIndexes& indexes, const ViewSpec& spec,
                                 std::int64_t top_id) {
  if (spec.conds.filter_sql->empty()) return FilterReach::no_filter_index;
  const auto& searched = spec.conds.filter_search_columns;
  if (std::none_of(searched.begin(), searched.end(), [&](std::string_view col) { return indexes.searchable(col); }))
    return FilterReach::no_filter_index;
  const std::string tail = walk_from(spec, WalkSource::planner) + *spec.conds.filter_sql;
  const std::int64_t bound = std::max<std::int64_t>(top_id, 0) / 8;
  VYX_TRY(sqlite::Statement st,
          c.prepare(fmt::format("SELECT COUNT(*) FROM (SELECT 1{} LIMIT {})", tail, bound + 1)));
  VYX_TRY_STATUS(st.bind_values(spec.conds.params));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return FilterReach::selective;
  return sqlite3_column_int64(st.get(), 0) > bound ? FilterReach::broad : FilterReach::selective;
}

Result<WalkSource> walk_source(const sqlite::Connection& c, const FileIndexes& indexes, const ViewSpec& spec,
                               const WalkColumns& columns, std::int64_t top_id) {
  const bool narrow_index_covers = columns.reads && indexes.covers(kWalkIndex, *columns.reads);
  const WalkSource broad = narrow_index_covers ? WalkSource::walk_index : WalkSource::whole_table;
  VYX_TRY(FilterReach reach, filter_reach(c, indexes, spec, top_id));
  switch (reach) {
    case FilterReach::selective:
      return WalkSource::planner;
    case FilterReach::broad:
      return broad;
    default:
      return narrow_index_covers ? broad : WalkSource::planner;
  }
}


// A walk's statement: a row fold where the order of the rows does not matter to the walk,
// else one stepped row by row.
struct WalkStatement {
  sqlite::Statement st;
  bool folded = false;
  int params = 0;
};

// Prepares `sql` (of `columns` result columns) with the view's values bound. A fold that cannot
// be prepared (a connection without the function), or whose state would not be its last
// parameter, leaves the walk to the steps.
Result<WalkStatement> prepare_walk(const sqlite::Connection& c, const std::string& sql, int columns,
                                   const std::vector<sqlite::Value>& params, bool any_order) {
  const int n = static_cast<int>(params.size());
  if (any_order) {
    auto folded = c.prepare(sqlite::row_fold_sql(sql, columns, n));
    if (folded && sqlite3_bind_parameter_count(folded->get()) == n + 1) {
      VYX_TRY_STATUS(folded->bind_values(params));
      return WalkStatement{std::move(*folded), true, n};
    }
  }
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_values(params));
  return WalkStatement{std::move(st), false, n};
}

// The number of result columns walk_columns gives for these extra columns.
int walk_column_count(const std::vector<std::string_view>& extra) { return 6 + static_cast<int>(extra.size()); }

// Calls `visit(row, id, size_exact, size)` for each file of the walk the picture shows, counting them and
// summing their sizes; `visit` answers false when it cannot take a file. False when the picture
// or `visit` cannot decide a file, which leaves the view to the statement.
// A shown still's own size is given; its companion's is added afterwards (add_companion_sizes).
// Without `sums_size` (a walk whose size column is NULL) no size is read, summed or given.
template <class Visit>
Result<bool> each_visible_file(WalkStatement& walk, const Visibility& visibility, bool sums_size,
                               std::int64_t& count, SizeSum& sum, CompanionSizes& companions, Visit&& visit) {
  std::optional<std::int64_t> size;
  bool size_exact = true;
  // False when the walk must stop: a file the picture or `visit` cannot decide.
  const auto take = [&](const auto& row) {
    const std::int64_t id = sqlite3_value_int64(row.at(0));
    const bool live = visibility.live.contains(id);
    if (sums_size && live && visibility.companions.contains(id)) companions.record(row, id, 5);
    const Verdict verdict = judge(visibility, row, id, live);
    if (verdict == Verdict::undecided) return false;
    if (verdict == Verdict::hidden) return true;
    if (sums_size) {
      size_exact = read_int_or_null(row, 5, size);
      sum.add(size_exact, size);
      // SQLite's NULL plus the companion's size stays NULL.
      if (size && live && visibility.stills.contains(id))
        companions.add_pending(row, id, *visibility.companion_of.find(id), static_cast<std::size_t>(count), *size);
    }
    ++count;
    return visit(row, id, size_exact, size);
  };
  if (walk.folded) {
    auto fold = [&](sqlite3_value** values) { return take(FoldRow{values}); };
    return sqlite::run_row_fold(walk.st, walk.params, fold);
  }
  while (true) {
    VYX_TRY(bool more, walk.st.step());
    if (!more) return true;
    if (!take(StepRow{walk.st.get()})) return false;
  }
}

// How a walk learns the view's order.
enum class OrderSource {
  ids_ascending,   // the order is the file id's
  ids_descending,
  index,           // SQLite reads it from an index that holds the sort keys
  sort,            // the walk sorts the keys it read
};



// The order is the file id's, or an index holds it: the sort terms are bare columns in one
// direction, ending with the id, and a full index has exactly those columns as its keys (the id
// follows in every index), which SQLite reads forwards or backwards.
OrderSource order_source(const FileIndexes& indexes, const ViewSpec& spec) {
  const bool by_id_only = std::all_of(spec.order.begin(), spec.order.end(), [](const OrderTerm& t) {
    return t.expr == "a.id";
  });
  if (by_id_only && !spec.order.empty())
    return spec.order.front().descending() ? OrderSource::ids_descending : OrderSource::ids_ascending;
  if (spec.order.empty() || spec.order.back().expr != "a.id") return OrderSource::sort;
  std::vector<std::string_view> keys;
  for (std::size_t k = 0; k + 1 < spec.order.size(); ++k) {
    const OrderTerm& t = spec.order[k];
    if (t.descending() != spec.order.back().descending()) return OrderSource::sort;
    const auto columns = columns_of(spec, t.expr);
    if (!columns || columns->size() != 1 || t.expr != "a." + std::string(columns->front())) return OrderSource::sort;
    keys.push_back(columns->front());
  }
  return indexes.holds_order(keys) ? OrderSource::index : OrderSource::sort;
}

// The timeline's order is held, with every column a walk reads, by one index (kTimelineWalkIndex):
// a walk of it in the view's order gives the ids in order, so there is nothing to sort and no
// second walk.

// Whether the view's order is the timeline's own: the taken date, then the id, in one direction
// (the index's order or its exact reverse, NULL dates first or last).
bool timeline_order(const ViewSpec& spec) {
  return spec.order.size() == 2 && spec.order[0].expr == "a.taken_date" && spec.order[1].expr == "a.id" &&
         spec.order[0].descending() == spec.order[1].descending();
}

// The walk's statement on the timeline's index, in that index's order (`order_by` the view's, or
// none); none when the index is missing, does not lead with the taken date and the id, or lacks
// a column the walk or its filter reads, or when the order is not the index's. A filter on the
// folder is left out too: SQLite reads the few folders it keeps first, and the files of each
// after them, out of the index's order. The index's own condition (true of every file) is named,
// so that SQLite may read it.
std::optional<std::string> timeline_index_sql(const FileIndexes& indexes, const ViewSpec& spec,
                                              const WalkColumns& columns, std::string_view order_by) {
  const FileIndex* timeline = indexes.find(kTimelineWalkIndex);
  if (!timeline || timeline->columns.size() < 2 || timeline->columns[0] != "taken_date" ||
      timeline->columns[1] != "id" || !timeline->plain)
    return std::nullopt;
  if (!columns.reads || !indexes.covers(kTimelineWalkIndex, *columns.reads)) return std::nullopt;
  if (spec.conds.filter_reads_folder || (!order_by.empty() && !timeline_order(spec))) return std::nullopt;
  const std::string& filter = *spec.conds.filter_sql;
  return fmt::format("SELECT {}{}{}{}{}", columns.sql,
                     walk_from_hinted(spec, fmt::format(" INDEXED BY {}", kTimelineWalkIndex)), filter,
                     and_where(filter, "a.id IS NOT NULL"), order_by);
}

// Ids this dense are kept in tables by id: a million files take a bit or eight bytes each.
constexpr std::int64_t kDenseIdLimit = std::int64_t{1} << 26;

// The rows a walk makes room for at once (growing it step by step copied and faulted in far more
// memory): one for each id while ids are dense. Past that the largest id tells nothing of how
// many files there are (ids of removed files are not given again), and room for 16 million rows,
// faulted in at every walk, cost more than the walk itself.
std::size_t expected_rows(std::int64_t top_id) {
  if (top_id >= kDenseIdLimit) return 0;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(top_id, 0, std::int64_t{1} << 24));
}

// The view in the order SQLite reads from an index (or in id order): one walk picks the files
// the picture shows, by id, and a second reads the ids in view order through the sort index and
// keeps those. The order is SQLite's own, so no comparison of ours decides it.
Result<ReadView> read_in_index_order(const sqlite::Connection& c, const FileIndexes& indexes, const ViewSpec& spec,
                                     const Visibility& visibility, std::int64_t top_id, OrderSource order,
                                     const DateGrouping* grouping) {
  ReadView out;
  std::vector<std::string_view> extra;
  if (grouping) extra.push_back(grouping->column);
  const bool sums_size = grouping != nullptr;
  const WalkColumns columns = walk_columns(spec, visibility, extra, sums_size);
  VYX_TRY(WalkSource source, walk_source(c, indexes, spec, columns, top_id));
  std::string sql = scan_sql(spec, columns, source);
  // Groups by the taken date are counted fastest in date order, where the files of one day come
  // one after another; the timeline's index holds the same columns as the narrow one.
  if (grouping && grouping->column == "a.taken_date" && source == WalkSource::walk_index) {
    if (auto by_date = timeline_index_sql(indexes, spec, columns, "")) sql = std::move(*by_date);
  }
  // The files are kept by id and put in order by the second walk: this one may take any order.
  VYX_TRY(WalkStatement st, prepare_walk(c, sql, walk_column_count(extra), spec.conds.params, true));

  const auto slots = static_cast<std::size_t>(top_id) + 1;
  WalkVector<std::uint64_t> shown((slots + 63) / 64, 0);
  WalkVector<std::uint32_t> group_by_id;
  std::optional<LocalPeriodStarts> period_starts;
  if (grouping) {
    period_starts.emplace(grouping->period);
    group_by_id.resize(slots);  // read only where the walk wrote it (a file it showed)
  }
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  VYX_TRY(bool decided, each_visible_file(st, visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (id < 0 || id > top_id) return false;
                                            const auto at = static_cast<std::size_t>(id);
                                            shown[at >> 6] |= std::uint64_t{1} << (at & 63);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, 6, *period_starts, out.tally, size);
                                            if (g) group_by_id[at] = *g;
                                            return g.has_value();
                                          }));
  if (decided && !grouping) leave_out_companion_sizes(sum);
  if (decided && grouping) {
    VYX_TRY(decided, add_companion_sizes(c, indexes, visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra) {
                                           sum.add(true, extra);
                                           return out.tally.add_size(group_by_id[static_cast<std::size_t>(p.still)],
                                                                     extra);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;

  out.view.ids.reserve(static_cast<std::size_t>(out.count));
  if (grouping) out.group_of.reserve(static_cast<std::size_t>(out.count));
  const auto keep = [&](std::int64_t id) {
    if (id < 0 || id > top_id) return;
    const auto at = static_cast<std::size_t>(id);
    if ((shown[at >> 6] >> (at & 63) & 1) == 0) return;
    shown[at >> 6] &= ~(std::uint64_t{1} << (at & 63));  // a file is kept once
    out.view.ids.push_back(id);
    if (grouping) out.group_of.push_back(group_by_id[at]);
  };
  if (order == OrderSource::ids_ascending) {
    for (std::int64_t id = 0; id <= top_id; ++id) keep(id);
  } else if (order == OrderSource::ids_descending) {
    for (std::int64_t id = top_id; id >= 0; --id) keep(id);
  } else {
    VYX_TRY(sqlite::Statement ordered, c.prepare("SELECT a.id FROM afiles a ORDER BY " + spec.order_sql));
    while (true) {
      VYX_TRY(bool more, ordered.step());
      if (!more) break;
      keep(sqlite3_column_int64(ordered.get(), 0));
    }
  }
  // Both walks read one snapshot; a file the order did not give back leaves the view to the statement.
  if (out.view.ids.size() != static_cast<std::size_t>(out.count)) out.exact = false;
  return out;
}

// Whether the rows of a fold come in the timeline index's own order (the taken date, then the
// id, both ascending), which a fold does not promise: a walk that keeps its rows in the order
// they come checks each row against the one before it.
class AscendingTimeline {
 public:
  // False when this row (its taken date, its id) does not come after the last one, or its date
  // is not an integer or NULL.
  bool follows(sqlite3_value* date, std::int64_t id) {
    const int type = sqlite3_value_type(date);
    if (type != SQLITE_INTEGER && type != SQLITE_NULL) return false;
    // NULL before every number, as SQLite orders them.
    const Key key{type == SQLITE_INTEGER ? 1 : 0, type == SQLITE_INTEGER ? sqlite3_value_int64(date) : 0, id};
    const bool after = !last_ || *last_ < key;
    last_ = key;
    return after;
  }

 private:
  struct Key {
    int rank;
    std::int64_t date, id;
    friend bool operator<(const Key& a, const Key& b) {
      return std::tie(a.rank, a.date, a.id) < std::tie(b.rank, b.date, b.id);
    }
  };
  std::optional<Key> last_;
};

// One walk of the timeline's index (see read_in_walk_order). With `check_ascending` (a fold of
// the index in its own order) each shown row must follow the one before, else the walk stops
// with `order_broken`.
Result<ReadView> walk_in_order(const sqlite::Connection& c, const FileIndexes& indexes, WalkStatement& st,
                               const Visibility& visibility, const std::vector<std::string_view>& extra,
                               const DateGrouping* grouping, std::int64_t top_id, bool check_ascending) {
  ReadView out;
  const std::size_t expected = expected_rows(top_id);
  out.view.ids.reserve(expected);
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  std::optional<LocalPeriodStarts> period_starts;
  if (grouping) {
    period_starts.emplace(grouping->period);
    out.group_of.reserve(expected);
  }
  const bool sums_size = grouping != nullptr;
  const int date_col = 6;
  AscendingTimeline order;
  VYX_TRY(bool decided, each_visible_file(st, visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (check_ascending && !order.follows(row.at(companions.taken_date_col), id)) {
                                              out.order_broken = true;
                                              return false;
                                            }
                                            out.view.ids.push_back(id);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, date_col, *period_starts, out.tally, size);
                                            if (g) out.group_of.push_back(*g);
                                            return g.has_value();
                                          }));
  if (out.order_broken) return out;
  if (decided && !grouping) leave_out_companion_sizes(sum);
  if (decided && grouping) {
    VYX_TRY(decided, add_companion_sizes(c, indexes, visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra_size) {
                                           sum.add(true, extra_size);
                                           return out.tally.add_size(out.group_of[p.at], extra_size);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;
  // A filter that kept a part of the library leaves room the cache would hold for nothing.
  if (out.view.ids.capacity() > out.view.ids.size() + out.view.ids.size() / 4) out.view.ids.shrink_to_fit();
  return out;
}

// The view from one walk of an index that holds its order and the walk's columns; none when the
// sort has no such index, the index is missing, it lacks a column the filter reads, or the
// filter keeps so few files that its own index serves them better. The statement orders by the
// view's own ORDER BY, so the order is SQLite's whatever index it walks.
Result<std::optional<ReadView>> read_in_walk_order(const sqlite::Connection& c, const FileIndexes& indexes,
                                                   const ViewSpec& spec,
                                                   const Visibility& visibility, std::int64_t top_id,
                                                   const DateGrouping* grouping) {
  if (spec.order.empty() || spec.order.front().expr != "a.taken_date") return std::optional<ReadView>();
  std::vector<std::string_view> extra;
  if (grouping) extra.push_back(grouping->column);
  // The timeline's own order is read by a fold of the index in the index's order, reversed for
  // newest first; the fold checks each row's date and id, which it reads for that.
  const bool foldable = timeline_order(spec);
  if (foldable && taken_date_column(extra) < 0) extra.push_back("a.taken_date");
  const bool sums_size = grouping != nullptr;
  const WalkColumns columns = walk_columns(spec, visibility, extra, sums_size);
  const std::optional<std::string> sql = timeline_index_sql(indexes, spec, columns, " ORDER BY " + spec.order_sql);
  if (!sql) return std::optional<ReadView>();
  VYX_TRY(FilterReach reach, filter_reach(c, indexes, spec, top_id));
  if (reach == FilterReach::selective) return std::optional<ReadView>();
  if (foldable) {
    // Without its ORDER BY the statement is one scan of the index, which a fold reads whole; with
    // it, a subquery that costs what the fold saves.
    if (const std::optional<std::string> scan = timeline_index_sql(indexes, spec, columns, "")) {
      VYX_TRY(WalkStatement st, prepare_walk(c, *scan, walk_column_count(extra), spec.conds.params, true));
      if (st.folded) {
        VYX_TRY(ReadView out, walk_in_order(c, indexes, st, visibility, extra, grouping, top_id, true));
        if (!out.order_broken) {
          if (spec.order[0].descending()) {
            std::reverse(out.view.ids.begin(), out.view.ids.end());
            std::reverse(out.group_of.begin(), out.group_of.end());
          }
          return std::optional<ReadView>(std::move(out));
        }
      }
    }
  }
  // The ids are kept in the order the rows come: the statement's own.
  VYX_TRY(WalkStatement st, prepare_walk(c, *sql, walk_column_count(extra), spec.conds.params, false));
  VYX_TRY(ReadView out, walk_in_order(c, indexes, st, visibility, extra, grouping, top_id, false));
  return std::optional<ReadView>(std::move(out));
}

}  // namespace

Result<ReadView> read_view_fast(const sqlite::Connection& c, const ViewSpec& spec, Gather gather,
                                const DateGrouping* grouping) {
  ReadView out;
  VYX_TRY(std::optional<Visibility> visibility, read_visibility(c));
  if (!visibility) {
    out.exact = false;
    return out;
  }
  if (gather != Gather::groups) grouping = nullptr;
  VYX_TRY(FileIndexes indexes, FileIndexes::read(c));
  VYX_TRY(std::int64_t low_id, sqlite::query_value<std::int64_t>(c, "SELECT COALESCE(MIN(id), 0) FROM afiles"));
  VYX_TRY(std::int64_t top_id, sqlite::query_value<std::int64_t>(c, "SELECT COALESCE(MAX(id), 0) FROM afiles"));
  if (gather != Gather::totals) {
    VYX_TRY(std::optional<ReadView> walked, read_in_walk_order(c, indexes, spec, *visibility, top_id, grouping));
    if (walked) return std::move(*walked);
  }
  if (gather != Gather::totals && low_id >= 0 && top_id < kDenseIdLimit) {
    const OrderSource order = order_source(indexes, spec);
    if (order != OrderSource::sort) return read_in_index_order(c, indexes, spec, *visibility, top_id, order, grouping);
  }

  std::vector<const OrderTerm*> terms;
  if (gather != Gather::totals) terms = value_terms(spec);
  std::vector<std::string_view> extra;
  for (const OrderTerm* t : terms) extra.push_back(t->expr);
  if (grouping) extra.push_back(grouping->column);
  // A count reads the stills' dates too, to find their companions' sizes by date.
  if (gather == Gather::totals && !visibility->companion_of.empty()) extra.push_back("a.taken_date");
  const bool sums_size = gather != Gather::order;
  const WalkColumns columns = walk_columns(spec, *visibility, extra, sums_size);
  const std::size_t expected = expected_rows(top_id);
  VYX_TRY(WalkSource source, walk_source(c, indexes, spec, columns, top_id));
  // The order is found by sorting what the walk read, whatever order it read it in.
  VYX_TRY(WalkStatement st,
          prepare_walk(c, scan_sql(spec, columns, source), walk_column_count(extra), spec.conds.params, true));

  const int first_key = 6;
  const int date_col = first_key + static_cast<int>(terms.size());
  const std::size_t n_terms = terms.size();
  KeyArena arena;
  WalkVector<SortRow> rows;
  WalkVector<KeyCell> more_keys;  // the second and later sort keys, row after row
  WalkVector<std::uint32_t> group_of_row;  // in walk order
  SizeSum sum;
  CompanionSizes companions;
  companions.taken_date_col = taken_date_column(extra);
  std::optional<LocalPeriodStarts> period_starts;
  if (gather != Gather::totals) rows.reserve(expected);
  if (n_terms > 1) more_keys.reserve(expected * (n_terms - 1));
  if (grouping) {
    period_starts.emplace(grouping->period);
    group_of_row.reserve(expected);
  }
  VYX_TRY(bool decided, each_visible_file(st, *visibility, sums_size, out.count, sum, companions,
                                          [&](const auto& row, std::int64_t id, bool size_exact,
                                              const std::optional<std::int64_t>& size) {
                                            if (gather == Gather::totals) return true;
                                            SortRow r;
                                            r.id = id;
                                            r.row = static_cast<std::uint32_t>(rows.size());
                                            if (n_terms > 0) r.first = arena.read(row, first_key);
                                            for (std::size_t k = 1; k < n_terms; ++k)
                                              more_keys.push_back(arena.read(row, first_key + static_cast<int>(k)));
                                            rows.push_back(r);
                                            if (!grouping) return true;
                                            // Each file's size counts in its group's total; only
                                            // integers are summed here.
                                            if (!size_exact) return false;
                                            const auto g = tally_file(row, date_col, *period_starts, out.tally, size);
                                            if (g) group_of_row.push_back(*g);
                                            return g.has_value();
                                          }));
  if (decided && gather == Gather::order) leave_out_companion_sizes(sum);
  if (decided && gather != Gather::order) {
    VYX_TRY(decided, add_companion_sizes(c, indexes, *visibility, companions,
                                         [&](const CompanionSizes::Pending& p, std::int64_t extra) {
                                           sum.add(true, extra);
                                           return !grouping || out.tally.add_size(group_of_row[p.at], extra);
                                         }));
  }
  if (!decided) {
    out.exact = false;
    return out;
  }
  if (sum.exact) out.view.total_size = sum.total;
  if (gather == Gather::totals) return out;
  if (rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    out.exact = false;
    return out;
  }

  // The view's order: the value terms, then the id in its direction.
  bool id_descending = false;
  for (const OrderTerm& t : spec.order)
    if (t.expr == "a.id") id_descending = t.descending();
  const std::string& bytes = arena.bytes;
  const std::size_t n_more = n_terms > 0 ? n_terms - 1 : 0;
  std::sort(rows.begin(), rows.end(), [&](const SortRow& x, const SortRow& y) {
    if (n_terms > 0) {
      if (const int c = compare_cells(x.first, y.first, bytes)) return terms[0]->descending() ? c > 0 : c < 0;
      for (std::size_t k = 0; k < n_more; ++k) {
        const int c = compare_cells(more_keys[x.row * n_more + k], more_keys[y.row * n_more + k], bytes);
        if (c != 0) return terms[k + 1]->descending() ? c > 0 : c < 0;
      }
    }
    return id_descending ? x.id > y.id : x.id < y.id;
  });

  out.view.ids.reserve(rows.size());
  for (const SortRow& r : rows) out.view.ids.push_back(r.id);
  if (grouping) {
    out.group_of.reserve(rows.size());
    for (const SortRow& r : rows) out.group_of.push_back(group_of_row[r.row]);
  }
  return out;
}

Result<CachedView> read_view_plain(const sqlite::Connection& c, const ViewSpec& spec) {
  const std::string sql = fmt::format("SELECT a.id, {}{}{}{} ORDER BY {}", kSizeWithCompanionSql, kFromFilesSql,
                                      spec.conds.join_sql, spec.conds.where_sql, spec.order_sql);
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  VYX_TRY_STATUS(st.bind_values(spec.conds.params));
  CachedView view;
  SizeSum sum;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    view.ids.push_back(sqlite3_column_int64(st.get(), 0));
    sum.add(st.get(), 1);
  }
  if (sum.exact) view.total_size = sum.total;
  return view;
}

}  // namespace vyx::db::view_walk
