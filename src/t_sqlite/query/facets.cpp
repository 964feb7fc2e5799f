#include "t_sqlite/query/facets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diag.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"

namespace vyx::db {
namespace {

// ---- statements ------------------------------------------------------------------------------

// {0} the date column, {1} the companion filter, {2} the album scope, {3} the search inclusion.
// The files' moments, not their days: SQLite would turn every one of a million moments into a
// day text and sort the texts to group them, where the program counts days from a cached UTC
// offset per quarter hour. `+` keeps the planner off the date index: the whole table is read in
// its own order instead of jumping from the index into it once per file.
constexpr std::string_view kTakenMomentsSql =
    "SELECT {0}\n"
    "            FROM afiles a\n"
    "            JOIN afolders b ON a.folder_id = b.id\n"
    "            LEFT JOIN albums c ON b.album_id = c.id\n"
    "            WHERE {0} IS NOT NULL AND +{0} >= 86400 AND {1} AND {2} AND {3}";

// The day text SQLite gives the moments the program leaves to it (text, fractions, outside
// 1970 to 2038).
constexpr std::string_view kSqliteDaySql = "SELECT strftime('%Y-%m-%d', ?1, 'unixepoch', 'localtime')";

// {0} the make column, {1} the model column, {2} the album scope, {3} the search inclusion.
// Files that another file names as its companion (Live Photo video, RAW of a RAW+JPEG pair)
// are left out whatever their own metadata says.
constexpr std::string_view kMakeModelSql =
    "SELECT UPPER({0}), {1}, count(a.id) as count\n"
    "            FROM afiles a\n"
    "            JOIN afolders b ON a.folder_id = b.id\n"
    "            WHERE {0} IS NOT NULL AND {1} IS NOT NULL\n"
    "                AND a.id NOT IN (\n"
    "                    SELECT live_photo_video_id FROM afiles WHERE live_photo_video_id IS NOT NULL\n"
    "                ){2} AND {3}\n"
    "            GROUP BY UPPER({0}), {1}\n"
    "            ORDER BY UPPER({0}), {1}";

constexpr std::string_view kLocationSql =
    "SELECT COALESCE(a.geo_cc, ''), a.geo_admin1, a.geo_name, count(a.id) as count\n"
    "            FROM afiles a\n"
    "            JOIN afolders b ON a.folder_id = b.id\n"
    "            WHERE COALESCE(a.geo_admin1, '') <> '' AND COALESCE(a.geo_name, '') <> ''\n"
    "                AND a.id NOT IN (\n"
    "                    SELECT live_photo_video_id FROM afiles WHERE live_photo_video_id IS NOT NULL\n"
    "                ){} AND {}\n"
    "            GROUP BY a.geo_cc, a.geo_admin1, a.geo_name\n"
    "            ORDER BY a.geo_cc, a.geo_admin1, a.geo_name";

// {0} the view's order, {1} its joins, {2} its WHERE clause. The inner GROUP BY keeps one row
// per file when the person join repeats it; the bare `id` beside the single MIN() is, by
// SQLite's rule, the file of the row holding the smallest rank.
constexpr std::string_view kGpsCellsSql =
    "SELECT AVG(gps_latitude) AS lat, AVG(gps_longitude) AS lon, COUNT(*) AS cnt, id AS file_id, "
    "MIN(query_rank) AS query_rank\n"
    "             FROM (\n"
    "                 SELECT a.id, a.gps_latitude, a.gps_longitude, ROW_NUMBER() OVER (ORDER BY {0}) AS query_rank\n"
    "                 FROM afiles a\n"
    "                 LEFT JOIN afolders b ON a.folder_id = b.id\n"
    "                 LEFT JOIN albums c ON b.album_id = c.id\n"
    "                 {1}{2} AND a.gps_latitude IS NOT NULL AND a.gps_longitude IS NOT NULL\n"
    "                 GROUP BY a.id\n"
    "             )\n"
    "             GROUP BY ROUND(gps_latitude, 2), ROUND(gps_longitude, 2)";

// ---- gathering and sorting -------------------------------------------------------------------

// One facet entry while it is gathered and sorted: the country (place entries only), the sort
// key (upper-case make, or region) and its (name, count) pairs.
struct Entry {
  std::string cc;
  std::string key;
  std::vector<std::pair<std::string, std::int64_t>> items;
  std::int64_t total = 0;
};

// Stable sort by the facet order: 1 Z to A, 2 count ascending, 3 count descending (both with
// ties A to Z), anything else A to Z. Strings compare by their bytes.
template <class V, class Name, class Count>
void sort_facet(std::vector<V>& v, std::int64_t sort, Name name, Count count) {
  const auto by_count = [&](bool ascending) {
    std::ranges::stable_sort(v, [&](const V& a, const V& b) {
      if (count(a) != count(b)) return ascending ? count(a) < count(b) : count(a) > count(b);
      return name(a) < name(b);
    });
  };
  switch (sort) {
    case 1:
      std::ranges::stable_sort(v, [&](const V& a, const V& b) { return name(b) < name(a); });
      break;
    case 2:
      by_count(true);
      break;
    case 3:
      by_count(false);
      break;
    default:
      std::ranges::stable_sort(v, [&](const V& a, const V& b) { return name(a) < name(b); });
  }
}

void sort_entries(std::vector<Entry>& entries, std::int64_t sort) {
  using Item = std::pair<std::string, std::int64_t>;
  for (Entry& e : entries)
    sort_facet(e.items, sort, [](const Item& i) -> const std::string& { return i.first; },
               [](const Item& i) { return i.second; });
  sort_facet(entries, sort, [](const Entry& e) -> const std::string& { return e.key; },
             [](const Entry& e) { return e.total; });
}

// Runs a facet statement whose rows are ([cc,] key, name, count) and gathers one entry per
// (cc, key) in the order of first appearance. A name met twice in one entry (a place stored
// once with no country and once with an empty one) is counted once, with both counts.
Result<std::vector<Entry>> gather(std::string_view sql, bool with_cc) {
  VYX_TRY(PooledConnection conn, open_pooled_connection());
  VYX_TRY(sqlite::Statement st, conn->prepare(sql));
  std::vector<Entry> entries;
  std::map<std::pair<std::string, std::string>, std::size_t> entry_of;
  std::map<std::tuple<std::size_t, std::string>, std::size_t> item_of;
  for (;;) {
    VYX_TRY(bool has, st.step());
    if (!has) break;
    const sqlite::Row row = st.row();
    int col = 0;
    std::string cc;
    if (with_cc) {
      VYX_TRY(cc, row.get<std::string>(col++));
    }
    VYX_TRY(std::string key, row.get<std::string>(col++));
    VYX_TRY(std::string name, row.get<std::string>(col++));
    VYX_TRY(std::int64_t count, row.get<std::int64_t>(col));

    auto [e, added] = entry_of.try_emplace({cc, key}, entries.size());
    if (added) entries.push_back(Entry{std::move(cc), std::move(key), {}, 0});
    Entry& entry = entries[e->second];
    entry.total += count;
    auto [i, fresh] = item_of.try_emplace({e->second, name}, entry.items.size());
    if (fresh)
      entry.items.emplace_back(std::move(name), count);
    else
      entry.items[i->second].second += count;
  }
  return entries;
}

// Moves an entry's pairs into the record's two parallel arrays.
void split_items(Entry& e, std::vector<std::string>& names, std::vector<std::int64_t>& counts) {
  names.reserve(e.items.size());
  counts.reserve(e.items.size());
  for (auto& [name, count] : e.items) {
    names.push_back(std::move(name));
    counts.push_back(count);
  }
}

template <class T>
Result<std::vector<T>> make_models(std::string_view make_col, std::string_view model_col, std::int64_t sort) {
  const std::string sql =
      fmt::format(kMakeModelSql, make_col, model_col, and_in_album_scope_sql(), search_inclusion_sql());
  VYX_TRY(std::vector<Entry> entries, gather(sql, false));
  sort_entries(entries, sort);
  std::vector<T> out;
  out.reserve(entries.size());
  for (Entry& e : entries) {
    T& t = out.emplace_back();
    t.make = std::move(e.key);
    split_items(e, t.models, t.counts);
  }
  return out;
}

// Columns: lat, lon, count, file id, rank.
Result<AGpsMapPoint> read_cell(const sqlite::Row& row) {
  AGpsMapPoint p;
  VYX_TRY(p.lat, row.get<double>(0));
  VYX_TRY(p.lon, row.get<double>(1));
  VYX_TRY(p.count, row.get<std::int64_t>(2));
  VYX_TRY(p.file_id, row.get<std::int64_t>(3));
  VYX_TRY(p.rank, row.get<std::int64_t>(4));
  return p;
}

// SQLite does a grouped statement's work in its first step; a failure there means the
// statement could not run at all, a later one that its rows could not all be read.
enum class StepFailure { Execution, Rows };

}  // namespace

Result<std::vector<ATakenDate>> get_taken_dates(std::int64_t sort) {
  const std::string_view col = date_column_sql(sort);
  const std::string sql =
      fmt::format(kTakenMomentsSql, col, hide_companion_videos_sql(), in_joined_album_scope_sql(), search_inclusion_sql());
  Result<std::vector<ATakenDate>> r = [&]() -> Result<std::vector<ATakenDate>> {
    VYX_TRY(PooledConnection conn, open_pooled_connection());
    auto st = conn->prepare(sql);
    if (!st) return failf("Failed to prepare query: {}", st.error());
    const LocalDays days;
    // Files of one day mostly come one after another: a run is counted before it is looked up.
    std::unordered_map<std::int64_t, std::int64_t> per_day;
    std::int64_t run_day = 0, run_count = 0;
    std::vector<sqlite::Value> left;  // the moments SQLite turns into days
    for (StepFailure at = StepFailure::Execution;; at = StepFailure::Rows) {
      auto has = st->step();
      if (!has)
        return at == StepFailure::Execution ? failf("Query execution failed: {}", has.error())
                                            : failf("Failed to process rows: {}", has.error());
      if (!*has) break;
      const sqlite::Row row = st->row();
      std::optional<std::int64_t> day;
      // An integer is the common case; a read of another type fails without touching the row.
      if (auto t = row.get<std::int64_t>(0)) {
        day = days.of(*t);
        if (!day) left.emplace_back(*t);
      } else if (auto v = row.get<double>(0)) {
        left.emplace_back(*v);
      } else {
        auto text = row.get<std::string>(0);
        if (!text) return failf("Failed to process rows: {}", text.error());
        left.emplace_back(std::move(*text));
      }
      if (!day) continue;
      if (run_count > 0 && *day != run_day) {
        per_day[run_day] += run_count;
        run_count = 0;
      }
      run_day = *day;
      ++run_count;
    }
    if (run_count > 0) per_day[run_day] += run_count;
    std::map<std::string, std::int64_t> by_text;
    for (const auto& [day, count] : per_day) by_text[LocalDays::text(day)] += count;
    if (!left.empty()) {
      VYX_TRY(sqlite::Statement one, conn->prepare(kSqliteDaySql));
      for (const sqlite::Value& v : left) {
        one.reset();
        VYX_TRY_STATUS(one.bind(1, v));
        auto has = one.step();
        if (!has) return failf("Query execution failed: {}", has.error());
        VYX_TRY(std::optional<std::string> text, one.row().get<std::optional<std::string>>(0));
        // A value SQLite reads as no moment at all has no day.
        if (text) by_text[std::move(*text)] += 1;
      }
    }
    std::vector<ATakenDate> out;
    out.reserve(by_text.size());
    for (auto& [text, count] : by_text) out.push_back(ATakenDate{text, count});
    if (sort % 2 != 0) std::reverse(out.begin(), out.end());
    return out;
  }();
  return wrap_error(std::move(r), "Error while getting taken dates: {}");
}

Result<std::vector<ACamera>> get_camera_info(std::int64_t sort) {
  return wrap_error(make_models<ACamera>("a.e_make", "a.e_model", sort), "Error while getting camera info: {}");
}

Result<std::vector<ALens>> get_lens_info(std::int64_t sort) {
  return wrap_error(make_models<ALens>("a.e_lens_make", "a.e_lens_model", sort), "Error while getting lens info: {}");
}

Result<std::vector<ALocation>> get_location_info(std::int64_t sort) {
  Result<std::vector<ALocation>> r = [&]() -> Result<std::vector<ALocation>> {
    const std::string sql = fmt::format(kLocationSql, and_in_album_scope_sql(), search_inclusion_sql());
    VYX_TRY(std::vector<Entry> entries, gather(sql, true));
    sort_entries(entries, sort);
    std::vector<ALocation> out;
    out.reserve(entries.size());
    for (Entry& e : entries) {
      ALocation& l = out.emplace_back();
      l.cc = std::move(e.cc);
      l.admin1 = std::move(e.key);
      split_items(e, l.names, l.counts);
    }
    return out;
  }();
  return wrap_error(std::move(r), "Error while getting location info: {}");
}

Result<std::vector<AGpsMapPoint>> get_gps_map_points(const QueryParams& params, const Clock& clock) {
  Result<std::vector<AGpsMapPoint>> r = [&]() -> Result<std::vector<AGpsMapPoint>> {
    const QueryConditions conds = build_query_conditions(params, clock);
    const std::string sql = fmt::format(kGpsCellsSql, order_by_params_sql(params), conds.join_sql, conds.where_sql);
    VYX_TRY(PooledConnection conn, open_pooled_connection());
    VYX_TRY(sqlite::Statement st, conn->prepare(sql));
    VYX_TRY_STATUS(st.bind_values(conds.params));
    std::vector<AGpsMapPoint> out;
    for (StepFailure at = StepFailure::Execution;; at = StepFailure::Rows) {
      auto has = st.step();
      if (!has) {
        if (at == StepFailure::Execution) return fail(std::move(has).error());
        diag::err("GPS map points cut short after {} cells: {}", out.size(), has.error());
        break;
      }
      if (!*has) break;
      auto cell = read_cell(st.row());
      if (!cell) {
        diag::err("Skipping a GPS map cell: {}", cell.error());
        continue;
      }
      out.push_back(*cell);
    }
    return out;
  }();
  return wrap_error(std::move(r), "Error while getting GPS map points: {}");
}

}  // namespace vyx::db

// The JSON codecs of the records of facets.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::ALocation>;
template struct vyx::json::Codec<vyx::db::AGpsMapPoint>;
