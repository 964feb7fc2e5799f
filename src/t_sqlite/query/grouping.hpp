// Grouped queries: for each group kind (folder, day, month, rating, place, camera, lens, year,
// file kind, culling flag) the SQL expression that gives a file its group id and the one that
// ranks groups, the ORDER BY of the groups, and the statements that list the groups of a query
// with their counts and sizes and the file ids of one group. The group key is computed per file
// inside SQLite; nothing is stored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::db {

struct GroupKey {
  std::string key_sql;   // the group id of file `a`, always a text
  std::string sort_sql;  // what groups are ranked by (`group_sort`)
  // Day, month and year groups: the date column and the most days a group spans.
  std::string_view date_column{};
  std::int64_t span_days = 0;
};

// None for a kind outside 1 to 10 (no grouping).
std::optional<GroupKey> group_key_sql(std::int64_t group_by, std::int64_t calendar_sort);
std::string group_order_sql(std::int64_t group_by, std::int64_t folder_sort, std::int64_t calendar_sort,
                            std::int64_t category_sort);
std::string group_order_params_sql(const QueryParams& params);

struct GroupSummary {
  std::string group_id;
  std::string label;  // equal to group_id
  std::int64_t count = 0;
  std::int64_t total_size = 0;  // with the companion video of each Live Photo
  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

// The condition that keeps the files of one group, appended to a WHERE clause (" AND …", or
// " WHERE …" after an empty one); appends its values. For a date group it also bounds the date
// column around the group's start, so that SQLite can read the column's index instead of
// computing the key of every file; the key test stays, so the files are the same.
std::string group_member_sql(const GroupKey& key, std::string_view where_sql, const std::string& group_id,
                             std::vector<sqlite::Value>& params);

// Statement texts over given conditions (plain or smart; the smart form has no join clause).
std::string group_summaries_sql(const GroupKey& key, const QueryConditions& conds, std::string_view group_order);
// The ids of one group in the file order; appends the group's values to `conds`.
std::string group_file_ids_sql(const GroupKey& key, QueryConditions& conds, const std::string& group_id,
                               std::string_view file_order);

// Runs the summaries statement on a pooled connection (values: the conditions').
Result<std::vector<GroupSummary>> run_group_summaries(const std::string& sql, const std::vector<sqlite::Value>& params);

Result<std::vector<GroupSummary>> query_group_summaries(const QueryParams& params, const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> query_group_file_ids(const QueryParams& params, std::string_view group_id,
                                                       const Clock& clock = system_clock());

}  // namespace vyx::db
