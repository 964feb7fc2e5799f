/*
 * Runs the file, id and total statements on a pooled connection, and holds the page statement that
 * several queries share. The page functions build conditions and order, append their own values
 * and pass through query_file_page to query_files. Placeholders are filled by position, so values
 * must be appended in the order in which the text names them. The visible counters are read in one
 * pass on a connection the caller supplies.
 */
#include "t_sqlite/query/runners.hpp"

#include <fmt/format.h>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/local_dates.hpp"

namespace vyx::db {
namespace {

// A view's statements are wide (every column of a file, the visibility subqueries) and their
// texts repeat from call to call, the values being bound: preparing one cost a tenth of a
// first page of 200 files.
Result<sqlite::CachedStatement> prepare_bound(const PooledConnection& conn, std::string_view sql,
                                              const std::vector<sqlite::Value>& params) {
  VYX_TRY(sqlite::CachedStatement st, conn->prepare_cached(sql));
  VYX_TRY_STATUS(st->bind_values(params));
  return st;
}

}  // namespace

Result<std::vector<AFile>> query_files(std::string_view sql, const std::vector<sqlite::Value>& params) {
  // The connection is declared before the statement, so the statement is released first.
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::CachedStatement st, prepare_bound(conn, sql, params));
  return collect_files(*st);
}

Result<std::vector<std::int64_t>> query_file_ids(std::string_view sql, const std::vector<sqlite::Value>& params) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::CachedStatement st, prepare_bound(conn, sql, params));
  return sqlite::collect<std::int64_t>(*st, [](const sqlite::Row& r) { return r.get<std::int64_t>(0); });
}

Result<CountAndSum> query_count_and_sum(std::string_view sql, const std::vector<sqlite::Value>& params) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::CachedStatement st, prepare_bound(conn, sql, params));
  VYX_TRY(bool has_row, st->step());
  CountAndSum out;
  // An aggregate without GROUP BY gives one row even over no files; should none come, the default
  // record is returned.
  if (!has_row) return out;
  const sqlite::Row r = st->row();
  VYX_TRY(out.count, r.get<std::int64_t>(0));
  // SUM is NULL when there is nothing to add, for example in an empty view; the type test then
  // leaves total_size at its default.
  if (sqlite3_column_type(st->get(), 1) == SQLITE_INTEGER) out.total_size = sqlite3_column_int64(st->get(), 1);
  return out;
}

std::string file_page_sql(const FilePageQuery& q) {
  // GROUP BY has to stand between the WHERE clause and ORDER BY, and LIMIT comes before OFFSET,
  // which fixes the order of the last two values.
  return fmt::format("{}{}{}{} ORDER BY {} LIMIT ? OFFSET ?", afile_select_sql(), q.joins, q.where,
                     q.group_by_file ? " GROUP BY a.id" : "", q.order);
}

Result<std::vector<AFile>> query_file_page(const FilePageQuery& q, std::vector<sqlite::Value> params,
                                           std::int64_t offset, std::int64_t limit) {
  // SQLite takes a negative LIMIT as no limit but returns no rows for 0, so under this policy 0 is
  // turned into -1 as well.
  if (q.limit_policy == PageLimit::none_when_not_positive && limit <= 0) limit = -1;
  params.emplace_back(limit);
  params.emplace_back(offset);
  return query_files(file_page_sql(q), params);
}

Result<std::vector<AFile>> query_files_page(const QueryParams& p, std::int64_t offset, std::int64_t limit,
                                            const Clock& clock) {
  QueryConditions conds = build_query_conditions(p, clock);
  const std::string order = order_by_params_sql(p);
  return query_file_page({conds.join_sql, conds.where_sql, p.person_id > 0, order, PageLimit::none_when_not_positive},
                         std::move(conds.params), offset, limit);
}

Result<std::vector<AFile>> query_collection_files_page(std::int64_t collection_id, const QueryParams& p,
                                                       std::int64_t offset, std::int64_t limit, const Clock& clock) {
  QueryConditions conds = build_query_conditions(p, clock);
  // The membership join comes first and the joins of the conditions follow, so those may refer to
  // `a` as usual.
  const std::string joins = " INNER JOIN acollections_files cf ON a.id = cf.file_id" + conds.join_sql;
  const std::string where = collection_filter_sql(conds.where_sql);
  const std::string order = order_by_params_sql(p);
  // Appended after the values of the conditions, so the placeholder of the collection filter must
  // come after theirs; limit and offset follow later.
  conds.params.emplace_back(collection_id);
  return query_file_page({joins, where, p.person_id > 0, order}, std::move(conds.params), offset, limit);
}

// Each comparison gives 1, 0 or NULL, and SUM skips NULL, so one scan fills all counters. Ratings
// 5, 0 and NULL give three files, one rated, one unrated and one with rating 5. COALESCE is needed
// because SUM over no rows is NULL, while COUNT is 0.
Result<LibraryVisibleCounts> load_library_visible_counts(const sqlite::Connection& c, const Clock& clock) {
  // NULL ratings and flags count in neither `unrated` nor `unreviewed` here, unlike the query
  // conditions, which read NULL as 0.
  const std::string sql = fmt::format(
      "SELECT COUNT(*), COALESCE(SUM(a.is_favorite=1),0),"
      " COALESCE(SUM({}=?1),0),"
      " COALESCE(SUM(a.rating>0),0), COALESCE(SUM(a.rating=0),0), COALESCE(SUM(a.rating=1),0),"
      " COALESCE(SUM(a.rating=2),0), COALESCE(SUM(a.rating=3),0), COALESCE(SUM(a.rating=4),0),"
      " COALESCE(SUM(a.rating=5),0), COALESCE(SUM(a.culling_flag=1),0), COALESCE(SUM(a.culling_flag=2),0),"
      " COALESCE(SUM(a.culling_flag=0),0) FROM afiles a JOIN afolders b ON b.id=a.folder_id WHERE {} AND {}{}",
      local_strftime_sql("%m-%d", "a.taken_date"), search_inclusion_sql(), hide_companion_videos_sql(),
      and_in_album_scope_sql());
  VYX_TRY(sqlite::Statement st, c.prepare(sql));
  // Only month and day are compared, so `today` counts files taken on this day in whichever year.
  VYX_TRY_STATUS(st.bind_all(month_day_text(local_today(clock))));
  VYX_TRY(bool has_row, st.step());
  if (!has_row) return fail(ErrorCode::not_found, std::string(sqlite::kNoRows));
  const sqlite::Row r = st.row();
  LibraryVisibleCounts v;
  // The order must match the columns of the SELECT one by one. A new counter needs a column, an
  // entry at the same place here and a higher loop bound; a mismatch would put numbers into the
  // wrong fields without an error.
  std::int64_t* fields[] = {&v.all,     &v.favorite, &v.today,   &v.rated, &v.unrated, &v.rating1,   &v.rating2,
                            &v.rating3, &v.rating4,  &v.rating5, &v.pick,  &v.reject,  &v.unreviewed};
  for (int i = 0; i < 13; ++i) {
    VYX_TRY(*fields[i], r.get<std::int64_t>(i));
  }
  return v;
}

}  // namespace vyx::db

// The JSON codecs of the records of runners.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::LibraryVisibleCounts>;
