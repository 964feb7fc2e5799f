/*
 * Answers the count, page, groups and file ids of one collection by adding a membership join and a
 * collection filter to the conditions of an ordinary file view. collection_query_conditions builds
 * that restricted set, the helpers turn it into queries, and the public functions put a message of
 * their own around a failure. Join text, where text and parameters travel together in
 * QueryConditions and must stay matched.
 */
#include "t_sqlite/collections/collection_queries.hpp"

#include <fmt/format.h>

#include "t_sqlite/query/grouping.hpp"

namespace vyx::db {
namespace {

// Needs the file table under the alias a, so it can only follow a FROM clause that sets it; the
// leading space separates the two.
constexpr std::string_view kCollectionJoinSql = " INNER JOIN acollections_files cf ON a.id = cf.file_id";

Result<CountAndSum> count_and_sum_body(std::int64_t collection_id, const QueryParams& p, const Clock& clock) {
  const QueryConditions conds = collection_query_conditions(collection_id, p, clock);
  // With a person set, two faces of that person in a 5 MB file give two joined rows; without the
  // inner GROUP BY the answer would be 2 files and 10 MB instead of 1 and 5 MB. When no file
  // matches, SUM over the empty subquery is NULL in SQLite, so the reader of the row has to accept
  // that.
  if (p.person_id < 1)
    return query_count_and_sum(fmt::format("{}{}{}", count_and_sum_sql(), conds.join_sql, conds.where_sql),
                               conds.params);
  // The face join repeats a file once per face of the person: count each file once.
  return query_count_and_sum(
      fmt::format("SELECT COUNT(*), SUM(size) FROM (SELECT a.id, {} AS size{}{}{} GROUP BY a.id)",
                  kSizeWithCompanionSql, kFromFilesSql, conds.join_sql, conds.where_sql),
      conds.params);
}

Result<GroupedQueryResult> grouped_rows_body(std::int64_t collection_id, const QueryParams& p, std::int64_t offset,
                                             std::int64_t limit, const Clock& clock) {
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  // Without a key there is nothing to group on: the answer is an empty result, not an error, and
  // no query is run.
  if (!key) return GroupedQueryResult{};
  return grouped_query_window(*key, collection_query_conditions(collection_id, p, clock), group_order_params_sql(p),
                              order_by_params_sql(p), offset, limit);
}

Result<std::vector<std::int64_t>> group_file_ids_body(std::int64_t collection_id, const QueryParams& p,
                                                      const std::string& group_id, const Clock& clock) {
  const auto key = group_key_sql(p.group_by, p.calendar_sort);
  if (!key) return std::vector<std::int64_t>{};
  QueryConditions conds = collection_query_conditions(collection_id, p, clock);
  const std::string sql = group_file_ids_sql(*key, conds, group_id, order_by_params_sql(p));
  return query_file_ids(sql, conds.params);
}

Result<std::vector<std::int64_t>> file_ids_body(std::int64_t collection_id, const QueryParams& p, const Clock& clock) {
  const QueryConditions conds = collection_query_conditions(collection_id, p, clock);
  // GROUP BY a.id keeps one id per file where a join repeats it, as the face join does.
  return query_file_ids(fmt::format("SELECT a.id{}{}{} GROUP BY a.id ORDER BY {}", kFromFilesSql, conds.join_sql,
                                    conds.where_sql, order_by_params_sql(p)),
                        conds.params);
}

}  // namespace

QueryConditions collection_query_conditions(std::int64_t collection_id, const QueryParams& p, const Clock& clock) {
  QueryConditions conds = build_query_conditions(p, clock);
  conds.join_sql = fmt::format("{}{}", kCollectionJoinSql, conds.join_sql);
  conds.where_sql = collection_filter_sql(conds.where_sql);
  // With two filter values already in the list the id becomes the third, so its placeholder in the
  // where text has to be the last one too. The collection join holds no placeholder, which is why
  // it can stand before the other joins without shifting their values.
  conds.params.emplace_back(collection_id);
  return conds;
}

Result<CountAndSum> get_collection_count_and_sum(std::int64_t collection_id, const QueryParams& p, const Clock& clock) {
  return wrap_error(count_and_sum_body(collection_id, p, clock), "Error while getting collection count: {}");
}

Result<std::vector<AFile>> get_collection_files(std::int64_t collection_id, const QueryParams& p, std::int64_t offset,
                                                std::int64_t limit, const Clock& clock) {
  return wrap_error(query_collection_files_page(collection_id, p, offset, limit, clock),
                    "Error while getting collection files: {}");
}

Result<GroupedQueryResult> get_collection_grouped_query_rows(std::int64_t collection_id, const QueryParams& p,
                                                             std::int64_t offset, std::int64_t limit,
                                                             const Clock& clock) {
  return wrap_error(grouped_rows_body(collection_id, p, offset, limit, clock),
                    "Error while getting grouped collection rows: {}");
}

Result<std::vector<std::int64_t>> get_collection_group_file_ids(std::int64_t collection_id, const QueryParams& p,
                                                                const std::string& group_id, const Clock& clock) {
  return wrap_error(group_file_ids_body(collection_id, p, group_id, clock),
                    "Error while getting collection group file ids: {}");
}

Result<std::vector<std::int64_t>> get_collection_query_file_ids(std::int64_t collection_id, const QueryParams& p,
                                                                const Clock& clock) {
  return wrap_error(file_ids_body(collection_id, p, clock), "Error while getting collection query file ids: {}");
}

}  // namespace vyx::db
