// The library views the interface pages through most, on generated libraries of 100,000 and
// 1,000,000 files: for the default timeline, a name sort and a rating filter, the first, middle
// (n/2) and last page of 200 files, the count and size, and a grouped-by-day window of 200 rows
// at the start and in the middle, each as the first call after opening the library ("uncached")
// and again ("warm"). Beside them the floor: a bare "SELECT id FROM afiles ORDER BY … LIMIT 200
// OFFSET n/2" on the same database; the middle pages report their time over it ("vs_floor").
// Each figure is one call; the median and p95 come from 15 repetitions. Run on one core:
//   taskset -c 2 bench_t_sqlite_query --benchmark_filter=100000
// Sizes: $VYX_BENCH_SIZES (default "100000,1000000"); repetitions: $VYX_BENCH_REPEATS (default 15).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_views.hpp"
#include "core/allocator.hpp"

namespace vyx::bench {
namespace {

void view_case(benchmark::State& state, std::int64_t files, const ViewCase& view, Call call, bool uncached) {
  if (!ready(state, files)) return;
  const std::int64_t offset = remembered_offset(files, view, call);
  const db::QueryParams params = params_for(call, view.params());
  const double floor = call == Call::middle_page ? floor_ms(view.floor_order, offset) : 0;
  measure(state, uncached, [&] { return query_call(call, params, offset); }, floor);
  state.counters["offset"] = static_cast<double>(offset);
  if (floor > 0) state.counters["floor_ms"] = floor;
}

void floor_case(benchmark::State& state, std::int64_t files, const ViewCase& view) {
  if (!ready(state, files)) return;
  const std::int64_t offset = remembered_offset(files, view, Call::middle_page);
  for (auto _ : state) {
    if (!bare_page(view.floor_order, offset)) {
      state.SkipWithError("bare statement failed");
      return;
    }
  }
  state.counters["offset"] = static_cast<double>(offset);
}

const bool registered = [] {
  rt::tune_allocator();  // as the program does at start-up
  for (std::int64_t n : sizes()) {
    const std::string s = std::to_string(n);
    for (const ViewCase& view : view_cases()) {
      configure(benchmark::RegisterBenchmark(("floor/" + std::string(view.name) + "/" + s).c_str(),
                                             [n, &view](benchmark::State& st) { floor_case(st, n, view); }));
      for (const CallCase& c : call_cases()) {
        for (bool uncached : {true, false}) {
          const std::string name = std::string(view.name) + "/" + c.name + (uncached ? "/uncached/" : "/warm/") + s;
          configure(benchmark::RegisterBenchmark(name.c_str(), [n, &view, c, uncached](benchmark::State& st) {
            view_case(st, n, view, c.call, uncached);
          }));
        }
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace vyx::bench
