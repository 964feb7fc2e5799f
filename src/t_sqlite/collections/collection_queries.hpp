// A collection browsed like any other view: the same filters, sorts, grouping and paging of a
// `QueryParams`, restricted to the collection's members, and hidden where the library views hide
// a file. An id that names no collection is no failure: every answer is empty or zero. Each
// function answers its value or the command's message around the failure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/query/runners.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

// The view's conditions with the collection joined as `cf` and its id bound last.
QueryConditions collection_query_conditions(std::int64_t collection_id, const QueryParams& params,
                                            const Clock& clock = system_clock());

// Files counted once each, sizes with their companions.
Result<CountAndSum> get_collection_count_and_sum(std::int64_t collection_id, const QueryParams& params,
                                                 const Clock& clock = system_clock());
// `offset` and `limit` reach the database unchanged: a negative limit is no limit, 0 an empty page.
Result<std::vector<AFile>> get_collection_files(std::int64_t collection_id, const QueryParams& params,
                                                std::int64_t offset, std::int64_t limit,
                                                const Clock& clock = system_clock());
Result<GroupedQueryResult> get_collection_grouped_query_rows(std::int64_t collection_id, const QueryParams& params,
                                                             std::int64_t offset, std::int64_t limit,
                                                             const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> get_collection_group_file_ids(std::int64_t collection_id, const QueryParams& params,
                                                                const std::string& group_id,
                                                                const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> get_collection_query_file_ids(std::int64_t collection_id, const QueryParams& params,
                                                                const Clock& clock = system_clock());

}  // namespace vyx::db
