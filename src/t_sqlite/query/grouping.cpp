/*
 * Builds the SQL of grouped views and runs the statements for group summaries and for the file ids
 * of one group. group_key_sql gives the expression that names a file's group; group_summaries_sql
 * counts and sums over it in the order of group_order_sql, and group_member_sql turns a group id
 * back into a condition that picks its files. The order texts use the column names of the summary
 * statement, so they belong inside it. Values are bound by position, so conditions and their
 * values have to be appended in the same order.
 */
#include "t_sqlite/query/grouping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/runners.hpp"

namespace vyx::db {
namespace {

// A date group: the seconds of the local midnight that starts the file's day, month or year.
GroupKey date_key(std::int64_t calendar_sort, std::string_view unknown, LocalPeriod period, std::int64_t span_days) {
  const std::string_view col = date_column_sql(calendar_sort);
  const std::string d = local_period_start_sql(col, period);
  // The group id is the period start as text, or the unknown id when the column is NULL. The sort
  // value is a constant because group_order_sql orders dates by the id itself.
  return {fmt::format("CASE WHEN {} IS NULL THEN '{}' ELSE CAST({} AS TEXT) END", col, unknown, d), "0", col,
          span_days};
}

// Accepts a number only if it fills the whole text, so unknown-date and an empty id give none.
std::optional<std::int64_t> parse_i64(const std::string& s) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::int64_t clamp_i64(__int128 v) { return static_cast<std::int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX)); }

// Put first in an ORDER BY, this keeps the unknown group at the end in both directions.
constexpr std::string_view kUnknownLast = "CASE WHEN group_id LIKE 'unknown-%' THEN 1 ELSE 0 END";

}  // namespace

std::optional<GroupKey> group_key_sql(std::int64_t group_by, std::int64_t calendar_sort) {
  switch (group_by) {
    case 1:
      return GroupKey{"COALESCE(b.path, 'unknown-folder')", "COALESCE(b.modified_at, b.created_at, 0)"};
    case 2:
      // The last argument is the length in days of the longest such period, here and for months
      // and years; group_member_sql uses it as the upper bound of its date range.
      return date_key(calendar_sort, "unknown-date", LocalPeriod::Day, 1);
    case 3:
      return date_key(calendar_sort, "unknown-month", LocalPeriod::Month, 31);
    case 4:
      return GroupKey{"CAST(COALESCE(a.rating, 0) AS TEXT)", "0"};
    case 5:
      return GroupKey{
          "CASE WHEN COALESCE(a.geo_name, a.geo_admin1, a.geo_cc, '') = '' THEN 'unknown-location' "
          "ELSE COALESCE(a.geo_name, a.geo_admin1, a.geo_cc) END",
          "COALESCE(a.geo_cc, '')"};
    case 6:
      // TRIM drops the joining space when only the make or only the model is stored, and two
      // missing values end as the empty text that selects unknown-camera.
      return GroupKey{
          "CASE WHEN TRIM(COALESCE(a.e_make, '') || ' ' || COALESCE(a.e_model, '')) = '' THEN 'unknown-camera' "
          "ELSE TRIM(COALESCE(a.e_make, '') || ' ' || COALESCE(a.e_model, '')) END",
          "COALESCE(a.e_model, '')"};
    case 7:
      return GroupKey{"CASE WHEN COALESCE(a.e_lens_model, '') = '' THEN 'unknown-lens' ELSE a.e_lens_model END",
                      "COALESCE(a.e_lens_model, '')"};
    case 8:
      return date_key(calendar_sort, "unknown-year", LocalPeriod::Year, 366);
    case 9:
      return GroupKey{"CASE a.file_type WHEN 1 THEN 'image' WHEN 3 THEN 'raw' WHEN 2 THEN 'video' ELSE 'other' END",
                      "0"};
    case 10:
      return GroupKey{"CAST(COALESCE(a.culling_flag, 0) AS TEXT)", "0"};
    default:
      return std::nullopt;
  }
}

std::string group_order_sql(std::int64_t group_by, std::int64_t folder_sort, std::int64_t calendar_sort,
                            std::int64_t category_sort) {
  switch (group_by) {
    case 1:
      switch (folder_sort) {
        case 1:
          return "label COLLATE NOCASE DESC";
        case 2:
          return "MAX(group_sort) ASC, label COLLATE NOCASE ASC";
        case 3:
          return "MAX(group_sort) DESC, label COLLATE NOCASE ASC";
        default:
          return "label COLLATE NOCASE ASC";
      }
    case 2:
    case 3:
    case 8:
      // The cast compares the ids as numbers; as text, 86400 would come after 172800. An unknown
      // id casts to 0 and takes its place among the dates as that number.
      return fmt::format("CAST(group_id AS INTEGER) {}, label COLLATE NOCASE ASC",
                         calendar_sort > 0 && calendar_sort % 2 == 1 ? "DESC" : "ASC");
    case 4:
      return "CAST(group_id AS INTEGER) DESC";
    case 5:
    case 6:
    case 7:
      switch (category_sort) {
        case 1:
          return fmt::format("{}, MAX(group_sort) COLLATE NOCASE DESC, label COLLATE NOCASE DESC", kUnknownLast);
        case 2:
          return fmt::format("{}, COUNT(*) ASC, label COLLATE NOCASE ASC", kUnknownLast);
        case 3:
          return fmt::format("{}, COUNT(*) DESC, label COLLATE NOCASE ASC", kUnknownLast);
        default:
          return fmt::format("{}, MAX(group_sort) COLLATE NOCASE ASC, label COLLATE NOCASE ASC", kUnknownLast);
      }
    case 9:
      return "CASE group_id WHEN 'image' THEN 0 WHEN 'raw' THEN 1 WHEN 'video' THEN 2 ELSE 3 END";
    case 10:
      return "CASE group_id WHEN '1' THEN 0 WHEN '2' THEN 1 ELSE 2 END";
    default:
      return "group_id ASC, label COLLATE NOCASE ASC";
  }
}

std::string group_order_params_sql(const QueryParams& p) {
  return group_order_sql(p.group_by, p.folder_sort, p.calendar_sort, p.category_sort);
}

// The inner select lists the files and the outer one groups them. a.id has to stay in the inner
// list: without it, DISTINCT would merge two files of one group that have the same size and sort
// value.
std::string group_summaries_sql(const GroupKey& key, const QueryConditions& conds, std::string_view group_order) {
  // DISTINCT counts a file once even when a join (the person's faces) repeats it. Without one the
  // folder and album joins give each file one row already, and DISTINCT would only cost an index
  // insert per file.
  return fmt::format(
      "SELECT group_id, group_id AS label, COUNT(*), COALESCE(SUM(size), 0) FROM ("
      "SELECT {}a.id, {} AS size, {} AS group_id, {} AS group_sort{}{}{}"
      ") GROUP BY group_id ORDER BY {}",
      conds.join_sql.empty() ? "" : "DISTINCT ", kSizeWithCompanionSql, key.key_sql, key.sort_sql, kFromFilesSql,
      conds.join_sql, conds.where_sql, group_order);
}

std::string group_member_sql(const GroupKey& key, std::string_view where_sql, const std::string& group_id,
                             std::vector<sqlite::Value>& params) {
  std::string cond;
  // A date group first gets a range on the bare column, where an index can help, and the key test
  // after it still decides. The day group 86400 gives the range from 79200 up to, but not
  // including, 180000. An unknown id is no number and gets the key test alone.
  if (key.span_days > 0) {
    if (const auto start = parse_i64(group_id)) {
      // Two hours of slack on each side cover any shift of a local midnight.
      constexpr __int128 kSlack = 2 * 3600;
      cond = fmt::format("{0} >= ? AND {0} < ? AND ", key.date_column);
      // Values go in as their placeholders appear: lower bound, upper bound, then the group id.
      // The sums are made in 128 bits and clamped, so an id near the end of the 64-bit range
      // cannot overflow.
      params.emplace_back(clamp_i64(static_cast<__int128>(*start) - kSlack));
      params.emplace_back(clamp_i64(static_cast<__int128>(*start) + key.span_days * 86400 + kSlack));
    }
  }
  cond += key.key_sql + " = ?";
  params.emplace_back(group_id);
  // Only the addition is returned; the caller puts it right after where_sql.
  return and_where(where_sql, cond);
}

// Changes conds: the group's values are appended to its params, so a second call needs fresh
// conditions. GROUP BY a.id gives a file once even when a join repeats it.
std::string group_file_ids_sql(const GroupKey& key, QueryConditions& conds, const std::string& group_id,
                               std::string_view file_order) {
  const std::string member = group_member_sql(key, conds.where_sql, group_id, conds.params);
  return fmt::format("SELECT a.id{}{}{}{} GROUP BY a.id ORDER BY {}", kFromFilesSql, conds.join_sql, conds.where_sql,
                     member, file_order);
}

Result<std::vector<GroupSummary>> run_group_summaries(const std::string& sql,
                                                      const std::vector<sqlite::Value>& params) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_values(params));
  return sqlite::collect<GroupSummary>(st, [](const sqlite::Row& r) -> Result<GroupSummary> {
    // Columns are read by position and have to match the select list of group_summaries_sql.
    GroupSummary g;
    VYX_TRY(g.group_id, r.get<std::string>(0));
    VYX_TRY(g.label, r.get<std::string>(1));
    VYX_TRY(g.count, r.get<std::int64_t>(2));
    VYX_TRY(g.total_size, r.get<std::int64_t>(3));
    return g;
  });
}

Result<std::vector<GroupSummary>> query_group_summaries(const QueryParams& p, const Clock& clock) {
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  if (!key) return std::vector<GroupSummary>{};
  const QueryConditions conds = build_query_conditions(p, clock);
  return run_group_summaries(group_summaries_sql(*key, conds, group_order_params_sql(p)), conds.params);
}

Result<std::vector<std::int64_t>> query_group_file_ids(const QueryParams& p, std::string_view group_id,
                                                       const Clock& clock) {
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  if (!key) return std::vector<std::int64_t>{};
  QueryConditions conds = build_query_conditions(p, clock);
  const std::string sql = group_file_ids_sql(*key, conds, std::string(group_id), order_by_params_sql(p));
  return query_file_ids(sql, conds.params);
}

}  // namespace vyx::db
