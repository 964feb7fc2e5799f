/*
 * Turns a view and a call into query parameters and a row offset, runs that query and times it. A
 * case first opens its library with `ready`, then takes its offset from `remembered_offset` and
 * hands `query_call` to `measure`. The offsets come from counting the library that is currently
 * open, so asking for one before `ready` would measure against the wrong data. For comparison,
 * `floor_ms` times a bare paged statement in the same order, and `measure` reports each call's
 * time as a multiple of it.
 */
#include "bench_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <tuple>
#include <sstream>
#include <string>

#include "library_generator.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"
#include "t_sqlite/query/view_cache.hpp"

namespace vyx::bench {
namespace {

// Sorts a copy and takes the value at index 0.95 * n, rounded down. With the default 15
// repetitions that is 14.25, so index 14: the slowest run. `v` must not be empty.
double bench_p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())))];
}

// The timeline with another sort; it has to match the "name_pinyin ASC" floor order given in
// `view_cases`, or the comparison means nothing.
db::QueryParams by_name() {
  db::QueryParams p = timeline();
  p.sort_type = 3;
  p.sort_order = 0;
  return p;
}

// Keeps the timeline's order, so it shares that view's floor statement, which does no filtering.
db::QueryParams rated() {
  db::QueryParams p = timeline();
  p.rating = -2;
  return p;
}

// The number of files, or of grouped rows, of a view.
std::int64_t view_length(Call call, const db::QueryParams& view) {
  // A limit of 0 asks for no rows, only for the total. A failed query counts as length 0 here,
  // which makes the offset 0.
  if (is_group(call)) {
    auto all = db::get_grouped_query_rows(params_for(call, view), 0, 0);
    return all ? all->total_row_count : 0;
  }
  auto count = db::get_query_count_and_sum(view);
  return count ? count->count : 0;
}

}  // namespace

// The base of the other views, which change single fields of a copy. Its sort has to agree with
// the floor order "taken_date DESC".
db::QueryParams timeline() {
  db::QueryParams p;
  p.sort_type = 0;
  p.sort_order = 1;
  p.rating = -1;
  p.culling_flag = -1;
  return p;
}

db::QueryParams by_day() { return params_for(Call::group_start, timeline()); }

// Built on the first call and kept for the whole run, so references and the names in it stay
// valid. Names must be unique, because `remembered_offset` uses them as keys.
const std::vector<ViewCase>& view_cases() {
  static const std::vector<ViewCase> cases = {
      {"timeline", timeline, "taken_date DESC"},
      {"name_sort", by_name, "name_pinyin ASC"},
      {"rating_filter", rated, "taken_date DESC"},
  };
  return cases;
}

const std::vector<CallCase>& call_cases() {
  static const std::vector<CallCase> cases = {
      {Call::first_page, "first_page"},   {Call::middle_page, "middle_page"}, {Call::last_page, "last_page"},
      {Call::count, "count_and_size"},    {Call::group_start, "day_groups_start"},
      {Call::group_middle, "day_groups_middle"},
  };
  return cases;
}

bool is_page(Call call) { return call == Call::first_page || call == Call::middle_page || call == Call::last_page; }
bool is_group(Call call) { return call == Call::group_start || call == Call::group_middle; }

// Works on a copy, so the caller's view keeps its ungrouped form for the page and count calls.
db::QueryParams params_for(Call call, const db::QueryParams& view) {
  db::QueryParams p = view;
  if (is_group(call)) {
    p.group_by = 2;
    p.calendar_sort = 1;
  }
  return p;
}

// For 100,000 rows the middle is 50,000 and the last page starts at 99,800. A view shorter than
// one page starts at 0 instead of a negative offset.
std::int64_t offset_for(Call call, const db::QueryParams& view) {
  switch (call) {
    case Call::middle_page:
    case Call::group_middle:
      return view_length(call, view) / 2;
    case Call::last_page:
      return std::max<std::int64_t>(0, view_length(call, view) - kPage);
    default:
      return 0;
  }
}

bool ready(benchmark::State& state, std::int64_t files) {
  auto lib = open_generated_library(files);
  if (!lib) {
    state.SkipWithError(lib.error().c_str());
    return false;
  }
  return true;
}

// Only full results pass, so a view needs at least 200 rows for its pages. This catches an offset
// that no longer fits the data, which would otherwise look like a fast query.
std::string query_call(Call call, const db::QueryParams& params, std::int64_t offset) {
  if (call == Call::count) {
    auto r = db::get_query_count_and_sum(params);
    return r ? "" : r.error();
  }
  if (is_group(call)) {
    auto r = db::get_grouped_query_rows(params, offset, kPage);
    if (!r) return r.error();
    return r->rows.size() == static_cast<std::size_t>(kPage) ? "" : "short window";
  }
  auto r = db::get_query_files(params, offset, kPage);
  if (!r) return r.error();
  return r->size() == static_cast<std::size_t>(kPage) ? "" : "short page";
}

void forget_library_state() {
  db::clear_pooled_connections();
  db::clear_view_cache();
}

// Keeps its own clock next to the benchmark's, since the counter needs the time of the single
// call. Each pass overwrites the counter, which is why `configure` sets one iteration per
// repetition.
void measure(benchmark::State& state, bool uncached, const std::function<std::string()>& call, double floor) {
  for (auto _ : state) {
    if (uncached) {
      state.PauseTiming();
      forget_library_state();
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string error = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    // A floor of 0 means there is none; `floor_ms` also answers 0 when its statement fails, so no
    // division by zero happens.
    if (floor > 0) state.counters["vs_floor"] = ms / floor;
  }
}

// Finding an offset can mean counting the whole view, so it is done once. `files` is only part of
// the key: the library of that size must already be open.
std::int64_t remembered_offset(std::int64_t files, const ViewCase& view, Call call) {
  static std::map<std::tuple<std::int64_t, std::string, int>, std::int64_t> known;
  const auto key = std::make_tuple(files, std::string(view.name), static_cast<int>(call));
  if (auto it = known.find(key); it != known.end()) return it->second;
  return known[key] = offset_for(call, view.params());
}

// The order is pasted into the SQL because a bound parameter cannot name a column, so pass fixed
// text such as a view's `floor_order`. The 200 matches `kPage`.
bool bare_page(const std::string& order, std::int64_t offset) {
  const std::string sql = fmt::format("SELECT id FROM afiles ORDER BY {} LIMIT 200 OFFSET {}", order, offset);
  auto conn = db::open_pooled_connection();
  if (!conn) return false;
  auto st = (*conn)->prepare(sql);
  if (!st) return false;
  while (true) {
    // Two answers in one: an empty result is an error, a false value means that all rows were
    // read.
    auto more = st->step();
    if (!more) return false;
    if (!*more) return true;
  }
}

// Each run includes taking a connection and preparing the statement. Of 15 sorted times index 7 is
// the median, so a slow first run does not shift it. One failed run gives 0.
double floor_ms(const std::string& order, std::int64_t offset) {
  std::vector<double> runs;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!bare_page(order, offset)) return 0;
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// An empty variable counts as unset. Every item must start with a number: std::stoll throws on
// text or on an empty item, as in "1000,,2000".
std::vector<std::int64_t> sizes() {
  const char* env = std::getenv("VYX_BENCH_SIZES");
  std::stringstream in(env && *env ? env : "100000,1000000");
  std::vector<std::int64_t> out;
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoll(item));
  return out;
}

// $VYX_BENCH_REPEATS repetitions instead of 15: a profile of one warm case needs thousands.
int repetitions() {
  const char* env = std::getenv("VYX_BENCH_REPEATS");
  // atoi gives 0 for text that is not a number, which falls back to 15 just as zero and negative
  // values do.
  const int n = env && *env ? std::atoi(env) : 0;
  return n > 0 ? n : 15;
}

// One iteration per repetition makes each repetition a single sample, so the median and p95 are
// taken over single calls and not over averages.
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions())
      ->ComputeStatistics("p95", bench_p95)
      ->ReportAggregatesOnly(true);
}

}  // namespace vyx::bench
