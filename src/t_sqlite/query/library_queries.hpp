// The bodies of the library query commands: one page of files, all ids, count and total size,
// the position of one file and the calendar timeline, each for a plain query (`QueryParams`)
// and a smart-album query (`SmartQueryParams`); files by ids; the visible counters of a library.
// Each answers its value or the command's message around the failure ("Error while getting
// query files: {}"). Argument reading and the task they run on are the dispatcher's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/query/runners.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

Result<std::vector<AFile>> get_query_files(const QueryParams& params, std::int64_t offset, std::int64_t limit,
                                           const Clock& clock = system_clock());
Result<std::vector<AFile>> get_smart_query_files(const SmartQueryParams& params, std::int64_t offset,
                                                 std::int64_t limit, const Clock& clock = system_clock());

Result<std::vector<std::int64_t>> get_query_file_ids(const QueryParams& params, const Clock& clock = system_clock());
Result<std::vector<std::int64_t>> get_smart_query_file_ids(const SmartQueryParams& params,
                                                           const Clock& clock = system_clock());

Result<CountAndSum> get_query_count_and_sum(const QueryParams& params, const Clock& clock = system_clock());
Result<CountAndSum> get_smart_query_count_and_sum(const SmartQueryParams& params, const Clock& clock = system_clock());

// The count and size of a plain view when the view cache holds them for the library as it is
// now and that can be shown without waiting: no lock another thread holds, no pooled
// connection, no statement that could wait for a lock. None otherwise; then
// get_query_count_and_sum answers (the same value, or the failure this path never reports).
std::optional<CountAndSum> cached_query_count_and_sum_now(const QueryParams& params,
                                                          const Clock& clock = system_clock());

// Zero-based index of the file in the page order; none when the query does not hold it.
Result<std::optional<std::int64_t>> get_query_file_position(const QueryParams& params, std::int64_t file_id,
                                                            const Clock& clock = system_clock());
Result<std::optional<std::int64_t>> get_smart_query_file_position(const SmartQueryParams& params, std::int64_t file_id,
                                                                  const Clock& clock = system_clock());

// The first position of each local day, for the date sorts (sortType 0, 1, 2); empty for others.
Result<std::vector<ATimeLine>> get_query_time_line(const QueryParams& params, const Clock& clock = system_clock());
Result<std::vector<ATimeLine>> get_smart_query_time_line(const SmartQueryParams& params,
                                                         const Clock& clock = system_clock());

// The records of these ids (ids below 1 are skipped; at most 500 ids per statement).
Result<std::vector<AFile>> get_files_by_ids(const std::vector<std::int64_t>& ids);

// The counters of the current library, or of the library with this id read through a separate
// read-only connection (the pool is left alone). Blocking: the caller runs it on the blocking pool.
Result<LibraryVisibleCounts> get_library_visible_counts(const std::optional<std::string>& library_id,
                                                        const Clock& clock = system_clock());

}  // namespace vyx::db
