// What the query benchmarks share: the views they page through (the default timeline, a name
// sort and a rating filter), the calls made on each (first, middle and last page, count and
// size, a grouped-by-day window at the start and in the middle), the generated library each
// case needs, the sizes to run ($VYX_BENCH_SIZES, default "100000,1000000") and how a case is
// measured: one call per repetition, median and p95 of 15, either warm or as the first call
// after the library was opened (pooled connections closed, cached views dropped).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "t_sqlite/query/query_params.hpp"

namespace vyx::bench {

inline constexpr std::int64_t kPage = 200;

db::QueryParams timeline();  // the default: taken date, newest first
db::QueryParams by_day();    // the timeline grouped by day

struct ViewCase {
  const char* name;
  db::QueryParams (*params)();
  const char* floor_order;  // ORDER BY of the bare statement the deep page is compared with
};
const std::vector<ViewCase>& view_cases();

enum class Call { first_page, middle_page, last_page, count, group_start, group_middle };
struct CallCase {
  Call call;
  const char* name;
};
const std::vector<CallCase>& call_cases();
// The view as the call sees it: grouped by day for the group windows.
db::QueryParams params_for(Call call, const db::QueryParams& view);
// Row offset of the call: 0, n/2 or n - 200 of the view's files (or of its grouped rows).
std::int64_t offset_for(Call call, const db::QueryParams& view);
bool is_page(Call call);
bool is_group(Call call);

// One call of a view through the query functions; an error text, or empty (a short page or
// window is an error).
std::string query_call(Call call, const db::QueryParams& params, std::int64_t offset);

// Opens the generated library of `files` files; false (the case skipped) when it cannot.
bool ready(benchmark::State& state, std::int64_t files);
// What opening the library anew leaves: no pooled connection, no cached view.
void forget_library_state();

// Runs `call` once per repetition; uncached, the library state is dropped (untimed) first.
// `call` answers an error text or empty. With a floor (ms), the counter "vs_floor" is each
// call's time over it.
void measure(benchmark::State& state, bool uncached, const std::function<std::string()>& call,
             double floor = 0);
// offset_for, asked once per library size, view and call.
std::int64_t remembered_offset(std::int64_t files, const ViewCase& view, Call call);

// The bare statement once, on a pooled connection; false when it fails.
bool bare_page(const std::string& order, std::int64_t offset);
// Median time of 15 runs of the bare "SELECT id FROM afiles ORDER BY {order} LIMIT 200 OFFSET {offset}".
double floor_ms(const std::string& order, std::int64_t offset);

std::vector<std::int64_t> sizes();
// Repetitions of each case: $VYX_BENCH_REPEATS, default 15.
int repetitions();
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b);

}  // namespace vyx::bench
