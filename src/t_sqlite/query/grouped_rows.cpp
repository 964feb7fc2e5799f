/*
 * Turns a grouped view into one window of a flat row list, in which each group is a header row
 * followed by its file rows. The group summaries come first, from the view cache for some date
 * groupings and from SQL otherwise; walk_summaries then places the headers and asks a slice reader
 * for the files inside the window. The lookup of one file's position counts files in the same way,
 * so it matches the file index of the rows.
 */
#include "t_sqlite/query/grouped_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/grouping.hpp"
#include "t_sqlite/query/runners.hpp"
#include "t_sqlite/query/smart_rules.hpp"
#include "t_sqlite/query/view_lists.hpp"

namespace vyx::db {
namespace {

// start + limit from the interface's 64-bit numbers, without overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // An overflow needs both operands of one sign, so the sign of b tells which end was passed: 10
  // plus INT64_MAX gives INT64_MAX, which walk_summaries then cuts to the real row count.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Reads one slice of a group as a file page over the view's conditions plus the membership test.
// conds is a copy because group_member_sql appends its values to params, which must happen before
// they are moved into the page query; a shared one would carry one group's values into the next
// slice.
Result<std::vector<AFile>> group_slice(const GroupKey& key, QueryConditions conds, std::string_view order,
                                       const std::string& group_id, std::int64_t take, std::int64_t skip) {
  const std::string where = conds.where_sql + group_member_sql(key, conds.where_sql, group_id, conds.params);
  return query_file_page({conds.join_sql, where, true, order}, std::move(conds.params), skip, take);
}

// Reads `take` files of group `index` after skipping `skip` of them.
using SliceReader = std::function<Result<std::vector<AFile>>(std::size_t index, const GroupSummary& group,
                                                             std::int64_t take, std::int64_t skip)>;

// The window over the group table: headers from the summaries, files from `read_slice`.
Result<GroupedQueryResult> walk_summaries(const std::vector<GroupSummary>& summaries, std::int64_t offset,
                                          std::int64_t limit, const SliceReader& read_slice) {
  GroupedQueryResult out;
  std::int64_t row_index = 0;
  // The whole group table and the totals are built for every window, even an empty one. Each group
  // takes count + 1 rows, so groups of 3 and 2 files have their headers at rows 0 and 4 and make 7
  // rows in all.
  for (const GroupSummary& g : summaries) {
    out.total_item_count += g.count;
    out.total_size += g.total_size;
    out.groups.push_back(GroupedQueryGroup{g.group_id, g.label, g.count, g.total_size, row_index});
    row_index += g.count + 1;
  }
  out.total_row_count = static_cast<std::int64_t>(summaries.size()) + out.total_item_count;

  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  // The end is exclusive and counts headers too. A limit of 0 or less makes it equal to start, and
  // an offset past the last row leaves it at or below start; either way no row matches.
  const std::int64_t end = limit <= 0 ? start : std::min(saturating_add(start, limit), out.total_row_count);
  std::int64_t h = 0;             // row index of the current group's header
  std::int64_t items_before = 0;  // files of the groups already passed
  for (std::size_t index = 0; index < summaries.size(); ++index) {
    const GroupSummary& g = summaries[index];
    if (start <= h && h < end) {
      GroupedQueryRow header;
      header.group_id = g.group_id;
      header.label = g.label;
      header.count = g.count;
      header.size = g.total_size;
      out.rows.push_back(std::move(header));
    }
    // The files of this group are rows h + 1 to h + count, and lo and hi cut that range to the
    // window. With groups of 3 and 2 files, offset 2 and limit 4, the first group is asked for 2
    // files after skipping 1 and the second for 1 file after skipping none; their file indexes are
    // 1, 2 and 3.
    const std::int64_t lo = std::max(start, h + 1);
    const std::int64_t hi = std::min(end, h + g.count + 1);
    if (hi > lo) {
      VYX_TRY(std::vector<AFile> files, read_slice(index, g, hi - lo, lo - h - 1));
      std::int64_t i = 0;
      for (AFile& f : files) {
        GroupedQueryRow item;
        item.group_id = g.group_id;
        item.file_index = items_before + (lo - h - 1) + i++;
        item.file = std::move(f);
        out.rows.push_back(std::move(item));
      }
    }
    // The next header would lie at or past the end, so no later group can add a row and no further
    // slice is read.
    if (h + g.count + 1 >= end) break;
    items_before += g.count;
    h += g.count + 1;
  }
  return out;
}

Result<GroupedQueryResult> walk_rows(const GroupKey& key, const QueryConditions& conds, std::string_view group_order,
                                     std::string_view file_order, std::int64_t offset, std::int64_t limit) {
  VYX_TRY(std::vector<GroupSummary> summaries,
          run_group_summaries(group_summaries_sql(key, conds, group_order), conds.params));
  return walk_summaries(summaries, offset, limit, [&](std::size_t, const GroupSummary& g, std::int64_t take,
                                                      std::int64_t skip) {
    return group_slice(key, conds, file_order, g.group_id, take, skip);
  });
}

// Day, month and year groups of a plain view from the view cache; none when the statements
// answer (another grouping, a join, the cache off, values the cache leaves to SQLite).
std::optional<Result<GroupedQueryResult>> cached_date_window(const QueryParams& p, std::int64_t offset,
                                                             std::int64_t limit, const Clock& clock) {
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  // A span of 0 marks a grouping that is not by date. From here on an empty optional sends the
  // caller to the statements, while an error inside it is final.
  if (!key || key->span_days == 0 || !view_cache_settings().enabled) return std::nullopt;
  const QueryConditions conds = build_query_conditions(p, clock);
  if (!cacheable_view(conds)) return std::nullopt;
  auto snap = open_view_snapshot();
  if (!snap) return std::nullopt;
  const LocalPeriod period = p.group_by == 2 ? LocalPeriod::Day : p.group_by == 3 ? LocalPeriod::Month : LocalPeriod::Year;
  // These ids repeat the ones group_key_sql builds into its SQL and have to stay equal to them,
  // because a group id handed out here may come back to get_group_file_ids, which compares it in
  // SQL.
  const std::string_view unknown = p.group_by == 2 ? "unknown-date" : p.group_by == 3 ? "unknown-month" : "unknown-year";
  const DateGrouping grouping{key->date_column, period, unknown, p.calendar_sort > 0 && p.calendar_sort % 2 == 1};
  const ViewSpec spec{conds, order_terms(p.sort_type, p.sort_order, p.random_seed), order_by_params_sql(p)};
  auto groups = cached_groups(**snap, spec, grouping);
  if (!groups) return std::unexpected(std::move(groups).error());
  if (!*groups) return std::nullopt;
  const CachedGroups& g = **groups;
  auto window = walk_summaries(g.summaries, offset, limit, [&](std::size_t index, const GroupSummary&,
                                                               std::int64_t take, std::int64_t skip) {
    // The ids of a group start at first[index] in one array, so a slice is a pointer and a length.
    // walk_summaries keeps skip + take within the group's count, which keeps the slice inside its
    // group.
    return files_in_order(**snap, g.group_ids() + g.first[index] + skip, static_cast<std::size_t>(take));
  });
  // The result shares ownership of the summaries, so their address is not reused while it lives
  // and equal pointers mean the same group table.
  if (window) window->groups_source = *groups;
  return window;
}

// Evaluates the group key for one file under the view's own conditions, so a file that the view
// leaves out gives none.
Result<std::optional<std::string>> group_of_file(const GroupKey& key, QueryConditions conds, std::int64_t file_id) {
  const std::string sql = fmt::format("SELECT {}{}{}{}{}", key.key_sql, kFromFilesSql, conds.join_sql, conds.where_sql,
                                      and_where(conds.where_sql, "a.id = ?"));
  conds.params.emplace_back(file_id);
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_values(conds.params));
  return sqlite::first_row<std::string>(st, [](const sqlite::Row& r) { return r.get<std::string>(0); });
}

Result<std::optional<std::int64_t>> file_position(const QueryParams& p, std::int64_t file_id, const Clock& clock) {
  if (file_id < 1) return std::nullopt;
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  if (!key) return std::nullopt;
  VYX_TRY(std::optional<std::string> group_id, group_of_file(*key, build_query_conditions(p, clock), file_id));
  if (!group_id) return std::nullopt;
  VYX_TRY(std::vector<GroupSummary> summaries, query_group_summaries(p, clock));
  std::int64_t items_before = 0;
  auto it = summaries.begin();
  // Sums the files of the groups ahead. With groups of 3 and 2 files, the second file of the
  // second group ends up at 3 + 1 = 4.
  for (; it != summaries.end() && it->group_id != *group_id; ++it) items_before += it->count;
  // The group, the summaries and the ids are read by separate statements, so a change between them
  // can make the group or the file disappear; both cases answer none.
  if (it == summaries.end()) return std::nullopt;
  VYX_TRY(std::vector<std::int64_t> ids, query_group_file_ids(p, *group_id, clock));
  const auto found = std::find(ids.begin(), ids.end(), file_id);
  if (found == ids.end()) return std::nullopt;
  return items_before + (found - ids.begin());
}

}  // namespace

std::string GroupedQueryRow::row_id() const {
  if (file) return fmt::format("item-row-{}", file->id.value_or(0));
  return fmt::format("group-row-{}", group_id);
}

Result<GroupedQueryResult> grouped_query_window(const GroupKey& key, const QueryConditions& conds,
                                                std::string_view group_order, std::string_view file_order,
                                                std::int64_t offset, std::int64_t limit) {
  return walk_rows(key, conds, group_order, file_order, offset, limit);
}

Result<GroupedQueryResult> get_grouped_query_rows(const QueryParams& p, std::int64_t offset, std::int64_t limit,
                                                  const Clock& clock) {
  auto body = [&]() -> Result<GroupedQueryResult> {
    const auto key = group_key_sql(p.group_by, p.calendar_sort);
    if (!key) return GroupedQueryResult{};
    // The cache is tried first. A result is returned even when it holds an error, and only an
    // empty optional goes on to SQL.
    if (auto cached = cached_date_window(p, offset, limit, clock)) return std::move(*cached);
    return walk_rows(*key, build_query_conditions(p, clock), group_order_params_sql(p), order_by_params_sql(p), offset,
                     limit);
  };
  return wrap_error(body(), "Error while getting grouped query rows: {}");
}

Result<GroupedQueryResult> get_smart_grouped_query_rows(const SmartQueryParams& p, std::int64_t offset,
                                                        std::int64_t limit, const Clock& clock) {
  // The body is a lambda so that an early return from VYX_TRY ends here and still gets the message
  // below. Smart views do not try the cache.
  auto body = [&]() -> Result<GroupedQueryResult> {
    const auto key = group_key_sql(p.group_by, p.calendar_sort);
    if (!key) return GroupedQueryResult{};
    VYX_TRY(QueryConditions conds, build_smart_query(p, clock));
    return walk_rows(*key, conds, group_order_sql(p.group_by, p.folder_sort, p.calendar_sort, p.category_sort),
                     order_by_sql(p.sort_type, p.sort_order, p.random_seed), offset, limit);
  };
  return wrap_error(body(), "Error while getting smart grouped query rows: {}");
}

Result<std::vector<std::int64_t>> get_group_file_ids(const QueryParams& p, const std::string& group_id,
                                                     const Clock& clock) {
  return wrap_error(query_group_file_ids(p, group_id, clock), "Error while getting group file ids: {}");
}

Result<std::vector<std::int64_t>> get_smart_group_file_ids(const SmartQueryParams& p, const std::string& group_id,
                                                           const Clock& clock) {
  auto body = [&]() -> Result<std::vector<std::int64_t>> {
    const auto key = group_key_sql(p.group_by, p.calendar_sort);
    if (!key) return std::vector<std::int64_t>{};
    VYX_TRY(QueryConditions conds, build_smart_query(p, clock));
    // Has to run before the query below, because it appends the group's values to conds.params.
    const std::string sql =
        group_file_ids_sql(*key, conds, group_id, order_by_sql(p.sort_type, p.sort_order, p.random_seed));
    return query_file_ids(sql, conds.params);
  };
  return wrap_error(body(), "Error while getting smart group file ids: {}");
}

Result<std::optional<std::int64_t>> get_grouped_file_position(const QueryParams& p, std::int64_t file_id,
                                                              const Clock& clock) {
  return wrap_error(file_position(p, file_id, clock), "Error while getting grouped file position: {}");
}

}  // namespace vyx::db

// The presence of the file picks the form, so the item branch has a file to dereference. The
// fields of the other form are left out rather than written as zeros.
vyx::json::Ordered vyx::json::Convert<vyx::db::GroupedQueryRow>::write(const vyx::db::GroupedQueryRow& row) {
  Ordered out = Ordered::object();
  out["type"] = row.is_header() ? "group" : "item";
  out["rowId"] = row.row_id();
  out["groupId"] = row.group_id;
  if (row.is_header()) {
    out["label"] = row.label;
    out["count"] = row.count;
    out["size"] = row.size;
  } else {
    out["fileIndex"] = row.file_index;
    out["file"] = json::write(*row.file);
  }
  return out;
}

// The JSON codecs of the records of grouped_rows.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::GroupedQueryGroup>;
template struct vyx::json::Codec<vyx::db::GroupedQueryResult>;
