// Runners of assembled query statements: each takes a pooled connection for the current
// library, binds the values in order, maps the rows and gives the connection back on every path.
// Failures are the pool's refusal or SQLite's own text; rows already read are dropped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

struct CountAndSum {
  std::int64_t count = 0;
  std::int64_t total_size = 0;  // bytes, with the companion video of each Live Photo
  friend bool operator==(const CountAndSum&, const CountAndSum&) = default;
};

// The thirteen counters of the library's visible files.
struct LibraryVisibleCounts {
  std::int64_t all = 0, favorite = 0, today = 0, rated = 0, unrated = 0;
  std::int64_t rating1 = 0, rating2 = 0, rating3 = 0, rating4 = 0, rating5 = 0;
  std::int64_t pick = 0, reject = 0, unreviewed = 0;
  friend bool operator==(const LibraryVisibleCounts&, const LibraryVisibleCounts&) = default;
};

Result<std::vector<AFile>> query_files(std::string_view sql, const std::vector<sqlite::Value>& params);
Result<std::vector<std::int64_t>> query_file_ids(std::string_view sql, const std::vector<sqlite::Value>& params);
// First row only: column 0 the count, column 1 the total (NULL or not an integer: 0).
Result<CountAndSum> query_count_and_sum(std::string_view sql, const std::vector<sqlite::Value>& params);

// The one way a page of files is asked for: the shared file SELECT, the joins, the conditions,
// " GROUP BY a.id" when a join can repeat a file, the order, then " LIMIT ? OFFSET ?" with the
// limit and offset bound after `params`. The plain library views read a limit of 0 or less as
// "every file"; the others bind the limit as given (0 is an empty page).
enum class PageLimit { as_given, none_when_not_positive };
struct FilePageQuery {
  std::string_view joins;  // after the file SELECT, each with its leading space
  std::string_view where;  // " WHERE ..." or empty
  bool group_by_file = false;
  std::string_view order;  // ORDER BY expressions
  PageLimit limit_policy = PageLimit::as_given;
};
std::string file_page_sql(const FilePageQuery& q);
Result<std::vector<AFile>> query_file_page(const FilePageQuery& q, std::vector<sqlite::Value> params,
                                           std::int64_t offset, std::int64_t limit);

// One page of a plain query; a limit of 0 or less means no limit.
Result<std::vector<AFile>> query_files_page(const QueryParams& params, std::int64_t offset, std::int64_t limit,
                                            const Clock& clock = system_clock());
// One page of a collection; the limit is bound unchanged (0 is an empty page).
Result<std::vector<AFile>> query_collection_files_page(std::int64_t collection_id, const QueryParams& params,
                                                       std::int64_t offset, std::int64_t limit,
                                                       const Clock& clock = system_clock());
Result<LibraryVisibleCounts> load_library_visible_counts(const sqlite::Connection& c,
                                                         const Clock& clock = system_clock());

}  // namespace vyx::db

template <>
struct vyx::json::Record<vyx::db::LibraryVisibleCounts> {
  using T = vyx::db::LibraryVisibleCounts;
  static constexpr std::string_view name = "LibraryVisibleCounts";
  static constexpr auto fields =
      std::make_tuple(required("all", &T::all), required("favorite", &T::favorite), required("today", &T::today),
                      required("rated", &T::rated), required("unrated", &T::unrated), required("rating1", &T::rating1),
                      required("rating2", &T::rating2), required("rating3", &T::rating3),
                      required("rating4", &T::rating4), required("rating5", &T::rating5), required("pick", &T::pick),
                      required("reject", &T::reject), required("unreviewed", &T::unreviewed));
};
extern template struct vyx::json::Codec<vyx::db::LibraryVisibleCounts>;

// The interface reads a count and total size as a two-element array: [count, bytes].
template <>
struct vyx::json::Convert<vyx::db::CountAndSum> {
  static Status read(const Node&, vyx::db::CountAndSum&) { return fail("counts are only written"); }
  static Ordered write(const vyx::db::CountAndSum& c) { return Ordered::array({c.count, c.total_size}); }
};
