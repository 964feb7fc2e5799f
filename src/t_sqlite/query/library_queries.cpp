/*
 * Turns a query into conditions and an order, then into one of a few statements that plain and
 * smart queries share. Both kinds are first reduced to a `Shape`; page, ids, totals, position and
 * timeline are then built from it, so they filter alike. Plain pages and totals first try the view
 * cache and fall back to the direct statement when it gives no answer. The public functions mostly
 * pick the path and wrap a failure in their message. Values are bound in the order of their
 * placeholders, so a statement that adds its own placeholder must append its value at the matching
 * place.
 */
#include "t_sqlite/query/library_queries.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/marker.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/smart_rules.hpp"
#include "t_sqlite/query/view_lists.hpp"
#include "t_sqlite/write_batch.hpp"

namespace vyx::db {
namespace {

// A plain or smart query reduced to what the statements need.
struct Shape {
  // The joins, the WHERE clause and the values of their placeholders, which must stay together: a
  // text without its values cannot be bound.
  QueryConditions conds;
  std::string order;
  bool group_by_file = false;  // the person join repeats a file once per face
};

Shape plain_shape(const QueryParams& p, const Clock& clock) {
  // Only a person id above 0 asks for one row per file; with 0 or less the statements leave out
  // the GROUP BY.
  return Shape{build_query_conditions(p, clock), order_by_params_sql(p), p.person_id > 0};
}

Result<Shape> smart_shape(const SmartQueryParams& p, const Clock& clock) {
  // Building the rules can fail, unlike the plain conditions, hence the Result. The last field is
  // false because no person join is added here.
  VYX_TRY(QueryConditions conds, build_smart_query(p, clock));
  return Shape{std::move(conds), order_by_sql(p.sort_type, p.sort_order, p.random_seed), false};
}

// The leading space lets the text follow the WHERE clause directly, or the joins when that clause
// is empty.
std::string_view grouping(const Shape& s) { return s.group_by_file ? " GROUP BY a.id" : ""; }

Result<std::vector<AFile>> page(Shape s, std::int64_t offset, std::int64_t limit) {
  // The values are moved out of `s` while its texts are still used; they are separate members, so
  // the texts stay intact. No limit policy is named here, so the default of the page record
  // applies, whereas query_files_page names its own.
  return query_file_page({s.conds.join_sql, s.conds.where_sql, s.group_by_file, s.order}, std::move(s.conds.params),
                         offset, limit);
}

Result<std::vector<std::int64_t>> ids(const Shape& s) {
  // Uses the same order text as the page statement, so an index in this list corresponds to a row
  // offset in the pages.
  const std::string sql = fmt::format("SELECT a.id{}{}{}{} ORDER BY {}", kFromFilesSql, s.conds.join_sql,
                                      s.conds.where_sql, grouping(s), s.order);
  return query_file_ids(sql, s.conds.params);
}

Result<CountAndSum> count_and_sum(const Shape& s) {
  // Without the person join each row is one file, so the aggregates can run straight over the
  // conditions.
  if (!s.group_by_file)
    return query_count_and_sum(fmt::format("{}{}{}", count_and_sum_sql(), s.conds.join_sql, s.conds.where_sql),
                               s.conds.params);
  // The inner query first collapses the rows to one per file, and the outer one counts and adds
  // those. Aggregating directly would count a file with three matching faces three times, and its
  // size as well.
  const std::string sql = fmt::format("SELECT COUNT(*), SUM(size) FROM (SELECT a.id, {} AS size{}{}{} GROUP BY a.id)",
                                      kSizeWithCompanionSql, kFromFilesSql, s.conds.join_sql, s.conds.where_sql);
  return query_count_and_sum(sql, s.conds.params);
}

Result<std::optional<std::int64_t>> position(Shape s, std::int64_t file_id) {
  // ROW_NUMBER starts at 1, so 1 is taken off to get a zero-based index. It is evaluated after
  // GROUP BY, so a file repeated by the join takes one number. The id is tested outside the CTE:
  // inside, it would leave a single row to number and every file found would be at position 0.
  const std::string sql = fmt::format(
      "WITH ranked_files AS (SELECT a.id, ROW_NUMBER() OVER (ORDER BY {}) - 1 AS position{}{}{}{})"
      " SELECT position FROM ranked_files WHERE id = ?",
      s.order, kFromFilesSql, s.conds.join_sql, s.conds.where_sql, grouping(s));
  // The placeholder for the id comes after those of the conditions in the text, so its value has
  // to be appended last.
  s.conds.params.emplace_back(file_id);
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_values(s.conds.params));
  return sqlite::first_row<std::int64_t>(st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
}

// The date column of a date sort, or none for the other sorts.
std::optional<std::string_view> time_line_column(std::int64_t sort_type) {
  switch (sort_type) {
    case 0:
      return "a.taken_date";
    case 1:
      return "a.created_at";
    case 2:
      return "a.modified_at";
    default:
      return std::nullopt;
  }
}

Result<std::vector<ATimeLine>> time_line(const Shape& s, std::string_view col, std::int64_t sort_order) {
  const std::string_view dir = sort_order != 0 ? "DESC" : "ASC";
  // Numbers the files by the date column alone, then keeps the lowest number of each local day.
  // Files with equal times fall on the same day, so their order among themselves cannot change the
  // result. Rows without a year are dropped after the numbering and still take up positions:
  // ascending, SQLite puts NULL first, so two undated files hold 0 and 1, three files of 4 May
  // hold 2 to 4, and the rows returned are 4 May at 2 and 5 May at 5.
  const std::string sql = fmt::format(
      "WITH ranked_files AS (SELECT ROW_NUMBER() OVER (ORDER BY {0} {1}) - 1 AS position,"
      " CAST({4} AS INTEGER) AS year,"
      " CAST({5} AS INTEGER) AS month,"
      " CAST({6} AS INTEGER) AS date"
      " FROM afiles a LEFT JOIN afolders b ON a.folder_id = b.id LEFT JOIN albums c ON b.album_id = c.id{2}{3})"
      " SELECT year, month, date, MIN(position) as position FROM ranked_files WHERE year IS NOT NULL"
      " GROUP BY year, month, date ORDER BY position ASC",
      col, dir, s.conds.join_sql, s.conds.where_sql, local_strftime_sql("%Y", col), local_strftime_sql("%m", col),
      local_strftime_sql("%d", col));
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  VYX_TRY_STATUS(st.bind_values(s.conds.params));
  return sqlite::collect<ATimeLine>(st, [](const sqlite::Row& r) { return next_time_line_row(r); });
}

// Builds the smart conditions, then runs the body on them; a rule that cannot be read ends it.
template <class F>
auto with_smart_shape(const SmartQueryParams& p, const Clock& clock, F&& body)
    -> decltype(body(std::declval<Shape>())) {
  auto s = smart_shape(p, clock);
  // Rewrapped as std::unexpected, the error fits whichever Result the body returns: files, ids,
  // totals, a position or a timeline.
  if (!s) return std::unexpected(std::move(s).error());
  return body(std::move(*s));
}

// Runs `read` on a plain view's snapshot; none when the view is not cached (a join, the cache
// switched off, or a refusal that the direct statement reports too).
template <class F>
auto with_view_snapshot(const QueryParams& p, const Clock& clock, F&& read)
    -> std::optional<decltype(read(std::declval<ViewSnapshot&>(), std::declval<const ViewSpec&>()))> {
  if (!view_cache_settings().enabled) return std::nullopt;
  const QueryConditions conds = build_query_conditions(p, clock);
  if (!cacheable_view(conds)) return std::nullopt;
  auto snap = open_view_snapshot();
  if (!snap) return std::nullopt;
  const ViewSpec spec{conds, order_terms(p.sort_type, p.sort_order, p.random_seed), order_by_params_sql(p)};
  // The outer optional says only whether the snapshot was used; the value inside may itself be a
  // failure of `read`.
  return read(**snap, spec);
}

// A deep page from the cached id list: skipping rows by OFFSET costs the visibility tests of
// every skipped file. None when the page is read directly.
std::optional<Result<std::vector<AFile>>> cached_page(const QueryParams& p, std::int64_t offset, std::int64_t limit,
                                                      const Clock& clock) {
  // The lower bound of 1 sends the first page to the direct statement even when the setting is 0.
  // It also keeps negative offsets away from the cast to size_t below, which would turn them into
  // huge numbers.
  if (offset < std::max<std::int64_t>(1, view_cache_settings().min_page_offset)) return std::nullopt;
  return with_view_snapshot(p, clock, [&](ViewSnapshot& snap, const ViewSpec& spec) -> Result<std::vector<AFile>> {
    VYX_TRY(std::shared_ptr<const CachedView> view, cached_view(snap, spec));
    const auto& ids = view->ids;
    // Clamps the slice to the list: with 1000 ids, offset 950 and limit 100, start is 950, left is
    // 50 and n is 50. An offset past the end gives an empty page, and a limit of 0 or less takes
    // the whole rest, as query_files_page does.
    const std::size_t start = std::min(static_cast<std::size_t>(offset), ids.size());
    const std::size_t left = ids.size() - start;
    const std::size_t n = limit <= 0 ? left : std::min(static_cast<std::size_t>(limit), left);
    return files_in_order(snap, ids.data() + start, n);
  });
}

// The count and size from the cached view or one walk of it; none when the statement answers.
std::optional<Result<CountAndSum>> cached_count(const QueryParams& p, const Clock& clock) {
  auto totals = with_view_snapshot(p, clock, [](ViewSnapshot& snap, const ViewSpec& spec) {
    return cached_totals(snap, spec);
  });
  // The result has three layers, peeled off in turn: no snapshot was used, the read failed, or it
  // ran but had no totals to give. The first and the last send the caller to the statement; a
  // failure is passed on.
  if (!totals) return std::nullopt;
  if (!*totals) return std::unexpected(std::move(*totals).error());
  if (!**totals) return std::nullopt;
  return CountAndSum{(**totals)->count, *(**totals)->total_size};
}

Result<LibraryVisibleCounts> counts_of_library(const std::string& library_id, const Clock& clock) {
  VYX_TRY_STATUS(begin_db_operation());
  // Created only once the operation has begun, and declared before the connection, so the
  // connection is closed before the hold ends.
  DbOperationHold guard;
  VYX_TRY(std::string path, db_path_for_library(library_id));
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!conn) return fail(std::move(conn).error().text);
  VYX_TRY_STATUS(conn->busy_timeout(kBusyTimeoutMs));
  // SQLite registers functions per connection, so this one, opened outside the pool, needs the
  // local-time functions before the counting statement is prepared.
  VYX_TRY_STATUS(install_local_time_functions(*conn));
  return load_library_visible_counts(*conn, clock);
}

}  // namespace

Result<std::vector<AFile>> get_query_files(const QueryParams& p, std::int64_t offset, std::int64_t limit,
                                           const Clock& clock) {
  // A cached answer is final even when it holds an error; only an empty optional leads on to the
  // direct statement.
  if (auto cached = cached_page(p, offset, limit, clock))
    return wrap_error(std::move(*cached), "Error while getting query files: {}");
  return wrap_error(query_files_page(p, offset, limit, clock), "Error while getting query files: {}");
}

Result<std::vector<AFile>> get_smart_query_files(const SmartQueryParams& p, std::int64_t offset, std::int64_t limit,
                                                 const Clock& clock) {
  return wrap_error(with_smart_shape(p, clock, [&](Shape s) { return page(std::move(s), offset, limit); }),
                    "Error while getting smart query files: {}");
}

Result<std::vector<std::int64_t>> get_query_file_ids(const QueryParams& p, const Clock& clock) {
  return wrap_error(ids(plain_shape(p, clock)), "Error while getting query file ids: {}");
}

Result<std::vector<std::int64_t>> get_smart_query_file_ids(const SmartQueryParams& p, const Clock& clock) {
  return wrap_error(with_smart_shape(p, clock, [](Shape s) { return ids(s); }),
                    "Error while getting smart query file ids: {}");
}

Result<CountAndSum> get_query_count_and_sum(const QueryParams& p, const Clock& clock) {
  if (auto cached = cached_count(p, clock))
    return wrap_error(std::move(*cached), "Error while getting query files count: {}");
  return wrap_error(count_and_sum(plain_shape(p, clock)), "Error while getting query files count: {}");
}

std::optional<CountAndSum> cached_query_count_and_sum_now(const QueryParams& p, const Clock& clock) {
  // A batch of this thread lends its connection, whose uncommitted writes the answer must show.
  if (batch_path_of_this_thread()) return std::nullopt;
  const QueryConditions conds = build_query_conditions(p, clock);
  // Applies the same test as the snapshot path, but returns none rather than opening a snapshot.
  if (!cacheable_view(conds)) return std::nullopt;
  const std::optional<std::string> path = current_db_path_now();
  if (!path || is_database_marked_corrupted(*path)) return std::nullopt;
  // Read before the cache lookup and compared again after it, so a write landing in between yields
  // none rather than outdated totals.
  const std::uint64_t generation = library_generation();
  // Built from the same three parts as in with_view_snapshot; the two must stay in step so that
  // both describe the same view.
  const ViewSpec spec{conds, order_terms(p.sort_type, p.sort_order, p.random_seed), order_by_params_sql(p)};
  const std::optional<CachedTotals> totals = cached_totals_now(*path, spec, generation);
  // Asked last: what the cache holds for the generation is still what the file holds.
  if (!totals || !totals->total_size || !library_unchanged_now(*path, generation)) return std::nullopt;
  return CountAndSum{totals->count, *totals->total_size};
}

Result<CountAndSum> get_smart_query_count_and_sum(const SmartQueryParams& p, const Clock& clock) {
  return wrap_error(with_smart_shape(p, clock, [](Shape s) { return count_and_sum(s); }),
                    "Error while getting smart query files count: {}");
}

Result<std::optional<std::int64_t>> get_query_file_position(const QueryParams& p, std::int64_t file_id,
                                                            const Clock& clock) {
  return wrap_error(position(plain_shape(p, clock), file_id), "Error while getting query file position: {}");
}

Result<std::optional<std::int64_t>> get_smart_query_file_position(const SmartQueryParams& p, std::int64_t file_id,
                                                                  const Clock& clock) {
  return wrap_error(with_smart_shape(p, clock, [&](Shape s) { return position(std::move(s), file_id); }),
                    "Error while getting smart query file position: {}");
}

Result<std::vector<ATimeLine>> get_query_time_line(const QueryParams& p, const Clock& clock) {
  const auto col = time_line_column(p.sort_type);
  if (!col) return std::vector<ATimeLine>{};
  return wrap_error(time_line(plain_shape(p, clock), *col, p.sort_order), "Error while getting query timeline: {}");
}

Result<std::vector<ATimeLine>> get_smart_query_time_line(const SmartQueryParams& p, const Clock& clock) {
  // Decided before the rules are built: a smart query that would fail still answers empty here.
  const auto col = time_line_column(p.sort_type);
  if (!col) return std::vector<ATimeLine>{};
  return wrap_error(with_smart_shape(p, clock, [&](Shape s) { return time_line(s, *col, p.sort_order); }),
                    "Error while getting smart query timeline: {}");
}

Result<std::vector<AFile>> get_files_by_ids(const std::vector<std::int64_t>& file_ids) {
  return wrap_error(load_files_by_ids(file_ids), "Error while getting files by IDs: {}");
}

Result<LibraryVisibleCounts> get_library_visible_counts(const std::optional<std::string>& library_id,
                                                        const Clock& clock) {
  // The lambda gives VYX_TRY a function to return from, so an early failure still passes through
  // wrap_error below instead of leaving without the command's message.
  Result<LibraryVisibleCounts> r = [&]() -> Result<LibraryVisibleCounts> {
    if (library_id) return counts_of_library(*library_id, clock);
    VYX_TRY(PooledConnection conn, open_pooled_connection());
    return load_library_visible_counts(*conn, clock);
  }();
  return wrap_error(std::move(r), "Error while getting library visible counts: {}");
}

}  // namespace vyx::db
