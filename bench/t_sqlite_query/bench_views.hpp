// What the query benchmarks share: the views they page through, the generated library each
// case needs, the sizes to run ($VYX_BENCH_SIZES, default "100000,1000000") and how each case
// is measured (one call per repetition, median and p95 of 15).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "t_sqlite/query/query_params.hpp"

namespace vyx::bench {

inline constexpr std::int64_t kPage = 200;

db::QueryParams timeline();  // the default: taken date, newest first
db::QueryParams by_day();    // the timeline grouped by day

// Opens the generated library of `files` files; false (the case skipped) when it cannot.
bool ready(benchmark::State& state, std::int64_t files);
std::vector<std::int64_t> sizes();
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b);

}  // namespace vyx::bench
