/*
 * Turns a QueryParams into SQL text plus the values to bind to it. build_query_conditions walks
 * the fields once, adding each condition to one list and its values to another in the same step,
 * so text and values stay aligned. The conditions are then joined twice, whole and without the
 * visibility ones, and both strings share the one value list. Sorting runs apart from this:
 * order_terms makes structured terms and order_by_sql flattens them. Nothing is kept between
 * calls.
 */
#include "t_sqlite/query/conditions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/query/local_dates.hpp"

namespace vyx::db {
namespace {

// The seven text columns of the free-text search.
constexpr std::string_view kSearchColumns[] = {"a.name",     "a.comments",    "a.e_title",   "a.e_headline",
                                               "a.e_artist", "a.e_copyright", "a.e_software"};

}  // namespace

// An empty list gives "" and a single piece comes back unchanged. Callers that join with OR add
// the parentheses themselves.
std::string join_parts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Bits above the lowest three are ignored. Mask 5 gives "(a.file_type = 1 OR a.file_type = 3)";
// mask 8 selects nothing and gives none.
std::optional<std::string> file_type_condition(std::int64_t mask) {
  if (mask <= 0) return std::nullopt;
  std::vector<std::string> parts;
  if (mask & 1) parts.emplace_back("a.file_type = 1");
  if (mask & 2) parts.emplace_back("a.file_type = 2");
  if (mask & 4) parts.emplace_back("a.file_type = 3");
  // Spelling out all three kinds would still drop rows whose file_type is NULL or another number;
  // leaving the condition out keeps them.
  if (parts.empty() || parts.size() == 3) return std::nullopt;
  return "(" + join_parts(parts, " OR ") + ")";
}

// Not interchangeable with file_type_condition: the two agree on 2, 4 and 5, but 1, 3 and 6 narrow
// there and pass unfiltered here.
std::optional<std::string> file_type_filter_sql(std::int64_t search_file_type) {
  switch (search_file_type) {
    case 2:
      return std::string("(a.file_type = 2)");
    case 4:
      return std::string("(a.file_type = 3)");
    case 5:
      return std::string("(a.file_type = 1 OR a.file_type = 3)");
    default:
      return std::nullopt;
  }
}

// Integer division drops the low bit, so 2 and 3 both mean created, 4 and 5 modified;
// get_taken_dates uses that bit for its direction. Each name must keep the two-character "a."
// prefix, which build_query_conditions cuts off with substr(2).
std::string_view date_column_sql(std::int64_t calendar_sort) {
  switch (calendar_sort / 2) {
    case 1:
      return "a.created_at";
    case 2:
      return "a.modified_at";
    default:
      return "a.taken_date";
  }
}

void push_map_box(const std::optional<double>& min_lat, const std::optional<double>& max_lat,
                  const std::optional<double>& min_lon, const std::optional<double>& max_lon,
                  std::vector<std::string>& conditions, std::vector<sqlite::Value>& params) {
  if (!min_lat || !max_lat || !min_lon || !max_lon) return;
  conditions.emplace_back("a.gps_latitude BETWEEN ? AND ?");
  params.emplace_back(*min_lat);
  params.emplace_back(*max_lat);
  // A box whose west edge lies east of its east edge crosses the 180° meridian.
  conditions.emplace_back(*max_lon >= *min_lon ? "a.gps_longitude BETWEEN ? AND ?"
                                               : "(a.gps_longitude >= ? OR a.gps_longitude <= ?)");
  // Both longitude forms take west, then east, so the same two pushes serve either. From 170 to
  // -170 the OR form keeps 175 and -175, where BETWEEN would match nothing. Latitude has no such
  // wrap: a minimum above the maximum finds no file.
  params.emplace_back(*min_lon);
  params.emplace_back(*max_lon);
}

std::string folder_subtree_condition(std::string_view path, std::vector<sqlite::Value>& params) {
  // Paths are case-sensitive here, so no LIKE: the folder itself by equality, its descendants by
  // an exact prefix test. Trailing separators do not change the folder meant.
  std::string below = folder_subtree_prefix(path);
  // Cutting the last character off the prefix gives the folder's own path, "/pics/" becoming
  // "/pics". A one-character prefix stays whole, since cutting it would leave an empty path.
  params.emplace_back(below.size() > 1 ? below.substr(0, below.size() - 1) : below);
  params.emplace_back(below);
  // The move has to come last, because both pushes above still read `below`.
  params.emplace_back(std::move(below));
  return "(b.path = ? OR " + starts_with_sql("b.path", "?") + ")";
}

// A new condition must push its values right where its text is added, and name its file columns
// through `reads`. If it belongs to visibility, its index is recorded before it is pushed and it
// must bind nothing, or the values of filter_sql would shift.
QueryConditions build_query_conditions(const QueryParams& p, const Clock& clock) {
  QueryConditions out;
  std::vector<std::string> joins;
  std::vector<std::string> conds;
  auto& values = out.params;
  // Where the visibility conditions sit in `conds`; every other condition also filters.
  std::vector<std::size_t> visibility;
  // A filter condition's columns: those it reads, and the one an index could answer it by.
  const auto reads = [&](std::initializer_list<std::string_view> columns, std::string_view searched = {}) {
    // Only views are stored and they outlive this call, so the names must point into literals or
    // constants, not into a local string.
    out.filter_columns.insert(out.filter_columns.end(), columns);
    if (!searched.empty()) out.filter_search_columns.push_back(searched);
  };

  visibility.push_back(conds.size());
  conds.emplace_back(hide_companion_videos_sql());

  if (!p.search_file_name.empty()) {
    // The search text is bound unescaped: "%" and "_" in it are wildcards by design.
    std::vector<std::string> parts;
    const std::string pattern = "%" + p.search_file_name + "%";
    for (std::string_view col : kSearchColumns) {
      parts.push_back(fmt::format("{} LIKE ? COLLATE NOCASE", col));
      values.emplace_back(pattern);
    }
    // The parentheses are needed because AND binds tighter than OR in the joined clause.
    conds.push_back("(" + join_parts(parts, " OR ") + ")");
    // No searched column is named: a pattern that starts with "%" gives an index no prefix to
    // seek.
    for (std::string_view col : kSearchColumns) reads({col.substr(2)});
  }

  if (auto f = file_type_filter_sql(p.search_file_type)) {
    conds.push_back(std::move(*f));
    reads({"file_type"}, "file_type");
  }

  visibility.push_back(conds.size());
  conds.emplace_back(in_joined_album_scope_sql());

  out.filter_reads_folder = !p.search_all_subfolders.empty() || !p.search_folder.empty();
  // The folders a path keeps are found first, then their files by the folder index.
  if (out.filter_reads_folder) reads({"folder_id"}, "folder_id");
  if (!p.search_all_subfolders.empty()) conds.push_back(folder_subtree_condition(p.search_all_subfolders, values));
  if (!p.search_folder.empty()) {
    conds.emplace_back("(b.path = ?)");
    values.emplace_back(p.search_folder);
  }

  // The range is half-open, so a file dated exactly end_date is left out and adjoining ranges
  // share no file. A single bound, or a zero, filters nothing. The pair -1, -1 selects today's
  // month and day in any year, on taken_date whatever calendar_sort says.
  if (p.start_date > 0 && p.end_date > 0) {
    const std::string_view col = date_column_sql(p.calendar_sort);
    conds.push_back(fmt::format("{} >= ? AND {} < ?", col, col));
    reads({col.substr(2)}, col.substr(2));
    values.emplace_back(p.start_date);
    values.emplace_back(p.end_date);
  } else if (p.start_date == -1 && p.end_date == -1) {
    conds.push_back(local_strftime_sql("%m-%d", "a.taken_date") + " = ?");
    reads({"taken_date"});
    values.emplace_back(month_day_text(local_today(clock)));
  }

  // Camera, lens and place: the second value narrows only inside the first.
  // The camera's and the lens's make are compared without case, which no index answers.
  struct Narrowing {
    std::string_view sql, column, searched;
  };
  const auto narrowing_pair = [&](const Narrowing& first_cond, const std::string& first, const Narrowing& second_cond,
                                  const std::string& second) {
    if (first.empty()) return;
    conds.emplace_back(first_cond.sql);
    reads({first_cond.column}, first_cond.searched);
    values.emplace_back(first);
    if (second.empty()) return;
    conds.emplace_back(second_cond.sql);
    reads({second_cond.column}, second_cond.searched);
    values.emplace_back(second);
  };
  narrowing_pair({"UPPER(a.e_make) = UPPER(?)", "e_make", {}}, p.make, {"a.e_model = ?", "e_model", "e_model"}, p.model);
  narrowing_pair({"UPPER(a.e_lens_make) = UPPER(?)", "e_lens_make", {}}, p.lens_make,
                 {"a.e_lens_model = ?", "e_lens_model", "e_lens_model"}, p.lens_model);
  narrowing_pair({"a.geo_admin1 = ?", "geo_admin1", "geo_admin1"}, p.location_admin1,
                 {"a.geo_name = ?", "geo_name", "geo_name"}, p.location_name);

  const std::size_t before_box = conds.size();
  push_map_box(p.gps_min_lat, p.gps_max_lat, p.gps_min_lon, p.gps_max_lon, conds, values);
  // push_map_box does not report whether it added anything; the growth of `conds` tells.
  if (conds.size() != before_box) reads({"gps_latitude", "gps_longitude"}, "gps_latitude");

  if (p.is_favorite) {
    conds.emplace_back("a.is_favorite = 1");
    reads({"is_favorite"}, "is_favorite");
  }

  // -2 means any rating and 0 means unrated; -1 and the other negatives filter nothing.
  if (p.rating == -2) {
    conds.emplace_back("a.rating > 0");
  } else if (p.rating == 0) {
    conds.emplace_back("(a.rating = 0 OR a.rating IS NULL)");
  } else if (p.rating > 0) {
    conds.emplace_back("a.rating = ?");
    values.emplace_back(p.rating);
  }
  // A rating or "rated" is searched in the rating's index; "unrated" (0 or NULL) is not.
  if (p.rating == -2 || p.rating > 0) reads({"rating"}, "rating");
  if (p.rating == 0) reads({"rating"});

  if (p.culling_flag >= 0 && p.culling_flag <= 2) {
    // A NULL flag counts as 0, so asking for 0 also finds files that have no flag. Wrapping the
    // column in COALESCE is why no searched column is named.
    conds.emplace_back("COALESCE(a.culling_flag, 0) = ?");
    reads({"culling_flag"});
    values.emplace_back(p.culling_flag);
  }

  if (p.tag_id > 0) {
    conds.emplace_back(kTagSubtreeSql);
    reads({"id"});
    values.emplace_back(p.tag_id);
  }

  if (p.person_id > 0) {
    // A file with several faces of the person comes back once per face, so statements that need
    // one row per file must group, as the GPS cells do. The join holds no marker and so does not
    // disturb the value order, and filter_sql needs it too, because `f` exists only there.
    joins.emplace_back("INNER JOIN faces f ON a.id = f.file_id");
    conds.emplace_back("f.person_id = ?");
    values.emplace_back(p.person_id);
  }

  visibility.push_back(conds.size());
  conds.emplace_back(search_inclusion_sql());

  if (!joins.empty()) out.join_sql = " " + join_parts(joins, " ");
  out.where_sql = " WHERE " + join_parts(conds, " AND ");
  std::vector<std::string> filters;
  // With only is_favorite set, where_sql holds four conditions, filter_sql is " WHERE
  // a.is_favorite = 1" and params is empty.
  for (std::size_t i = 0; i < conds.size(); ++i)
    if (std::find(visibility.begin(), visibility.end(), i) == visibility.end()) filters.push_back(conds[i]);
  out.filter_sql = filters.empty() ? std::string() : " WHERE " + join_parts(filters, " AND ");
  return out;
}

// The caller's FROM must supply `cf`, and the collection id is bound after the values of
// where_sql. A clause of blanks counts as none.
std::string collection_filter_sql(std::string_view where_sql) {
  const auto first = where_sql.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos) return fmt::format("{} AND cf.collection_id = ?", where_sql);
  return " WHERE cf.collection_id = ?";
}

// The direction applies to the a.id tie-break as well, so flipping sort_order reverses the whole
// list exactly. Cases 7 and 9 ignore sort_order.
std::vector<OrderTerm> order_terms(std::int64_t sort_type, std::int64_t sort_order, std::int64_t seed) {
  const std::string_view d = sort_order == 1 ? "DESC" : "ASC";
  const auto by = [d](std::initializer_list<std::string_view> columns) {
    std::vector<OrderTerm> terms;
    for (std::string_view c : columns) {
      // A column's own name, or the size with the companion's (kSizeWithCompanionSql).
      std::vector<std::string_view> read = c == kSizeWithCompanionSql
                                               ? std::vector<std::string_view>{"size", "live_photo_video_id"}
                                               : std::vector<std::string_view>{c.substr(2)};
      terms.push_back({std::string(c), d, std::move(read)});
    }
    return terms;
  };
  switch (sort_type) {
    case 1:
      return by({"a.created_at", "a.id"});
    case 2:
      return by({"a.modified_at", "a.id"});
    case 3:
      return by({"a.name_pinyin", "a.id"});
    case 4:
      return by({kSizeWithCompanionSql, "a.id"});
    case 5:
      return by({"a.width", "a.height", "a.id"});
    case 6:
      return by({"a.duration", "a.id"});
    case 7: {
      // (R | S) - (R & S) is R XOR S with the operators SQLite has: a pure function of the id and
      // the seed, so the interface pages through one random order by resending the seed.
      constexpr std::int64_t kModulus = 2147483647;
      // The C++ remainder keeps the sign, so a negative seed is lifted into range: -5 becomes
      // 2147483642. The result lies between 0 and 2147483646 and fits the 31 bits of `r`.
      std::int64_t s = seed % kModulus;
      if (s < 0) s += kModulus;
      constexpr std::string_view r = "((a.id * 1103515245 + 12345) & 2147483647)";
      // For id 1 and seed 3, `r` is 1103527590; OR gives 1103527591, AND gives 2, and the sort
      // value is 1103527589. The empty direction leaves SQL's ascending default.
      return {{fmt::format("((({0} | {1}) - ({0} & {1})))", r, s), "", {"id"}}, {"a.id", "", {"id"}}};
    }
    case 8:
      return by({"a.id"});
    case 9:
      return {{"a.id", "ASC"}};
    default:
      return by({"a.taken_date", "a.id"});
  }
}

// The words ORDER BY are left to the caller, which lets the text also serve inside a window's OVER
// clause. Sort 5 with order 1 gives "a.width DESC, a.height DESC, a.id DESC".
std::string order_by_sql(std::int64_t sort_type, std::int64_t sort_order, std::int64_t seed) {
  std::string out;
  for (const OrderTerm& t : order_terms(sort_type, sort_order, seed)) {
    if (!out.empty()) out += ", ";
    out += t.expr;
    if (!t.dir.empty()) fmt::format_to(std::back_inserter(out), " {}", t.dir);
  }
  return out;
}

std::string order_by_params_sql(const QueryParams& p) { return order_by_sql(p.sort_type, p.sort_order, p.random_seed); }

// The LEFT JOINs keep files that have no companion or folder. SUM over no rows is NULL, not 0, so
// whoever reads the second column must accept NULL.
std::string_view count_and_sum_sql() {
  return "SELECT COUNT(*), SUM(a.size + COALESCE(lpv_size.size, 0)) FROM afiles a"
         " LEFT JOIN afiles lpv_size ON lpv_size.id = a.live_photo_video_id"
         " LEFT JOIN afolders b ON a.folder_id = b.id"
         " LEFT JOIN albums c ON b.album_id = c.id";
}

// Returns just the piece to append, whereas collection_filter_sql returns the whole clause. The
// condition is inserted as it stands, so one with a top-level OR needs its own parentheses.
std::string and_where(std::string_view where_sql, std::string_view condition) {
  const bool has_where = where_sql.find_first_not_of(" \t\r\n") != std::string_view::npos;
  return fmt::format("{}{}", has_where ? " AND " : " WHERE ", condition);
}

}  // namespace vyx::db
