// The library queries the interface pages through most, on generated libraries of 100,000 and
// 1,000,000 files: the first and a deep page of 200 files for the default timeline sort, a name
// sort and a rating filter, a grouped-by-day window, and the count. Each figure is one call;
// the median and p95 come from the repetitions. Run on one core:
//   taskset -c 0 bench_t_sqlite_query --benchmark_filter=100000
// Sizes: $VYX_BENCH_SIZES (default "100000,1000000").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/allocator.hpp"
#include "bench_views.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::bench {
namespace {

db::QueryParams by_name() {
  db::QueryParams p = timeline();
  p.sort_type = 3;
  p.sort_order = 0;
  return p;
}
db::QueryParams rated() {
  db::QueryParams p = timeline();
  p.rating = -2;
  return p;
}
// A deep page: offset 500,000, or the middle of the result when it holds fewer files.
std::int64_t deep_offset(const db::QueryParams& p) {
  auto count = db::get_query_count_and_sum(p);
  return count ? std::min<std::int64_t>(500'000, count->count / 2) : 0;
}

void page(benchmark::State& state, std::int64_t files, db::QueryParams params, bool deep) {
  if (!ready(state, files)) return;
  const std::int64_t offset = deep ? deep_offset(params) : 0;
  for (auto _ : state) {
    auto r = db::get_query_files(params, offset, kPage);
    if (!r || static_cast<std::int64_t>(r->size()) != kPage) {
      state.SkipWithError(r ? "short page" : r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["offset"] = static_cast<double>(offset);
}

void grouped(benchmark::State& state, std::int64_t files, bool deep) {
  if (!ready(state, files)) return;
  std::int64_t offset = 0;
  if (deep) {
    auto all = db::get_grouped_query_rows(by_day(), 0, 0);
    offset = all ? std::min<std::int64_t>(500'000, all->total_row_count / 2) : 0;
  }
  for (auto _ : state) {
    auto r = db::get_grouped_query_rows(by_day(), offset, kPage);
    if (!r || static_cast<std::int64_t>(r->rows.size()) != kPage) {
      state.SkipWithError(r ? "short window" : r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->rows.data());
  }
  state.counters["offset"] = static_cast<double>(offset);
}

void count(benchmark::State& state, std::int64_t files) {
  if (!ready(state, files)) return;
  for (auto _ : state) {
    auto r = db::get_query_count_and_sum(timeline());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->count);
  }
}

const bool registered = [] {
  rt::tune_allocator();  // as the program does at start-up
  for (std::int64_t n : sizes()) {
    const std::string s = std::to_string(n);
    struct PageCase {
      const char* name;
      db::QueryParams (*params)();
    };
    for (const PageCase& c :
         {PageCase{"timeline", timeline}, PageCase{"name_sort", by_name}, PageCase{"rating_filter", rated}}) {
      for (bool deep : {false, true}) {
        const std::string name = std::string(c.name) + (deep ? "/deep_page/" : "/first_page/") + s;
        auto params = c.params;
        configure(benchmark::RegisterBenchmark(
            name.c_str(), [n, params, deep](benchmark::State& st) { page(st, n, params(), deep); }));
      }
    }
    for (bool deep : {false, true}) {
      const std::string name = std::string("grouped_by_day") + (deep ? "/deep_window/" : "/first_window/") + s;
      configure(benchmark::RegisterBenchmark(name.c_str(), [n, deep](benchmark::State& st) { grouped(st, n, deep); }));
    }
    configure(
        benchmark::RegisterBenchmark(("count_and_sum/" + s).c_str(), [n](benchmark::State& st) { count(st, n); }));
  }
  return true;
}();

}  // namespace
}  // namespace vyx::bench
