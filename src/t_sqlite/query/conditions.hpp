// SQL for a plain library query: the join and WHERE clauses with their bound values made from a
// `QueryParams`, the ORDER BY of the file sorts, and the fixed heads that the query statements
// put in front of them. Pure text builders: no database access, no failure. User text never
// enters the SQL text; it travels only as a bound value, in the order of the `?` markers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// The conditions read the file as `a`, its folder as `b` and the folder's album as `c`: every
// statement puts them after a FROM that joins all three (kFromFilesSql or the like).
struct QueryConditions {
  std::string join_sql;               // "" or " INNER JOIN …"
  std::string where_sql;              // " WHERE …" (never empty for a plain query)
  std::vector<sqlite::Value> params;  // values of the `?` markers, in order
  // The same conditions without the visibility ones (companion videos, album scope, search
  // exclusion), which bind no values: " WHERE …", or "" when nothing else filters. Set for
  // plain queries, whose cached views decide visibility themselves.
  std::optional<std::string> filter_sql{};
  // Whether filter_sql reads the folder `b` (the folder filters); the album `c` it never reads.
  bool filter_reads_folder = false;
  // The file columns filter_sql reads, and those of its conditions that an index leading with
  // the column could answer (an equality, a range or a choice of values of the column itself):
  // the walks of a view choose their index from these.
  std::vector<std::string_view> filter_columns{};
  std::vector<std::string_view> filter_search_columns{};
};

// The size of a file with the companion video of its Live Photo.
// Most files have no companion: the test first spares them the lookup.
inline constexpr std::string_view kSizeWithCompanionSql =
    "a.size + CASE WHEN a.live_photo_video_id IS NULL THEN 0 "
    "ELSE COALESCE((SELECT size FROM afiles WHERE id = a.live_photo_video_id), 0) END";

// Files carrying the tag bound to `?` or any tag below it in the tag tree.
inline constexpr std::string_view kTagSubtreeSql =
    "EXISTS (WITH RECURSIVE descendants(id) AS (SELECT id FROM atags WHERE id=? UNION ALL SELECT t.id FROM "
    "atags t JOIN descendants d ON t.parent_id=d.id) SELECT 1 FROM afile_tags ft JOIN descendants d ON "
    "d.id=ft.tag_id WHERE ft.file_id=a.id)";

// SQL pieces joined by a separator.
std::string join_parts(const std::vector<std::string>& parts, std::string_view sep);

// Kind mask (1 images, 2 videos, 4 RAW) as a condition on `a.file_type`; none when the mask
// admits no kind or every kind.
std::optional<std::string> file_type_condition(std::int64_t mask);
// The interface's file-kind selector: only 2 (videos), 4 (RAW) and 5 (images and RAW) narrow.
std::optional<std::string> file_type_filter_sql(std::int64_t search_file_type);

// The date column a date range and the date groups use: calendarSort / 2 == 1 created,
// == 2 modified, else taken.
std::string_view date_column_sql(std::int64_t calendar_sort);

// The two conditions of a map box; appends its four values. None unless all four bounds are set.
void push_map_box(const std::optional<double>& min_lat, const std::optional<double>& max_lat,
                  const std::optional<double>& min_lon, const std::optional<double>& max_lon,
                  std::vector<std::string>& conditions, std::vector<sqlite::Value>& params);

// Case-exact condition "folder `b` is `path` or lies below it"; appends its values.
std::string folder_subtree_condition(std::string_view path, std::vector<sqlite::Value>& params);

// The conditions of a plain query. `clock` gives "today" for the on-this-day filter.
QueryConditions build_query_conditions(const QueryParams& params, const Clock& clock = system_clock());

// Adds the collection condition ("cf.collection_id = ?") to a WHERE clause.
std::string collection_filter_sql(std::string_view where_sql);

// One term of a file sort: an expression and its direction ("DESC", "ASC" or none).
struct OrderTerm {
  std::string expr;
  std::string_view dir;
  std::vector<std::string_view> columns{};  // the file columns `expr` reads
  bool descending() const { return dir == "DESC"; }
};
std::vector<OrderTerm> order_terms(std::int64_t sort_type, std::int64_t sort_order, std::int64_t seed);

// File sorts; every sort ends with a tie-break on a.id so that pages are stable.
std::string order_by_sql(std::int64_t sort_type, std::int64_t sort_order, std::int64_t seed);
std::string order_by_params_sql(const QueryParams& params);

// Head of the count-and-size statement; the caller appends join_sql and where_sql.
std::string_view count_and_sum_sql();

// The heads shared by the id, position and group statements (files, folders and albums joined).
inline constexpr std::string_view kFromFilesSql =
    " FROM afiles a LEFT JOIN afolders b ON a.folder_id = b.id LEFT JOIN albums c ON b.album_id = c.id";

// " AND {} = ?" or " WHERE {} = ?" after a WHERE clause that may be empty.
std::string and_where(std::string_view where_sql, std::string_view condition);

}  // namespace vyx::db
