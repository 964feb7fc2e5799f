// What the command layer adds to the library queries the interface calls most: a page of 200
// files, the count and size, and a grouped-by-day window of 200 rows, each once as the query
// function alone ("sql") and once through the dispatcher ("cmd": reading the JSON arguments,
// running the task, writing the answer as JSON text), on the generated libraries of 100,000 and
// 1,000,000 files. The difference of each pair is the command layer's own cost; two more parts
// split it: "page_json" writes a fetched page as the answer text, "round_trip" calls a command
// that reads nothing (the dispatcher's hops between threads). Run on one core:
//   taskset -c 0 bench_t_cmds_query --benchmark_filter=100000
// Sizes: $VYX_BENCH_SIZES (default "100000,1000000").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/allocator.hpp"
#include "core/runtime.hpp"
#include "bench_views.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::bench {
namespace {

json::Value args_of(const db::QueryParams& p, std::optional<std::int64_t> limit) {
  json::Value args = {{"params", json::Value::parse(json::write(p).dump())}};
  if (limit) {
    args["offset"] = 0;
    args["limit"] = *limit;
  }
  return args;
}

cmds::TestTransport& transport() {
  static cmds::TestTransport t;
  return t;
}

// `files` 0: no library is needed.
void run_command(benchmark::State& state, std::int64_t files, const char* command, const json::Value& args) {
  if (files > 0 && !ready(state, files)) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    cmds::Answer a = transport().call(command, args);
    if (!a.ok) {
      state.SkipWithError(a.json.c_str());
      return;
    }
    bytes = a.json.size();
    benchmark::DoNotOptimize(a.json.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

template <class F>
void run_sql(benchmark::State& state, std::int64_t files, F query) {
  if (!ready(state, files)) return;
  for (auto _ : state) {
    auto r = query();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(&*r);
  }
}

// The query alone, run as a command's task is: on a worker of a runtime, the caller waiting.
template <class F>
void run_sql_on_worker(benchmark::State& state, std::int64_t files, F query) {
  if (!ready(state, files)) return;
  static rt::Runtime runtime;
  for (auto _ : state) {
    auto r = runtime.spawn_blocking(query).join();
    if (!r || !*r) {
      state.SkipWithError("query failed");
      return;
    }
    benchmark::DoNotOptimize(&**r);
  }
}

// The answer text of one page, without the query.
void page_json(benchmark::State& state, std::int64_t files) {
  if (!ready(state, files)) return;
  auto page = db::get_query_files(timeline(), 0, kPage);
  if (!page) {
    state.SkipWithError(page.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::string text = json::dump(*page);
    benchmark::DoNotOptimize(text.data());
  }
}

const bool registered = [] {
  rt::tune_allocator();  // as the program does at start-up
  configure(benchmark::RegisterBenchmark("round_trip/cmd", [](benchmark::State& st) {
    run_command(st, 0, "get_build_time", json::Value::object());
  }));
  for (std::int64_t n : sizes()) {
    const std::string s = "/" + std::to_string(n);
    configure(benchmark::RegisterBenchmark(("files_page/sql" + s).c_str(), [n](benchmark::State& st) {
      run_sql(st, n, [] { return db::get_query_files(timeline(), 0, kPage); });
    }));
    configure(benchmark::RegisterBenchmark(("files_page/cmd" + s).c_str(), [n](benchmark::State& st) {
      run_command(st, n, "get_query_files", args_of(timeline(), kPage));
    }));
    configure(benchmark::RegisterBenchmark(("files_page/sql_on_worker" + s).c_str(), [n](benchmark::State& st) {
      run_sql_on_worker(st, n, [] { return db::get_query_files(timeline(), 0, kPage); });
    }));
    configure(benchmark::RegisterBenchmark(("files_page/page_json" + s).c_str(),
                                           [n](benchmark::State& st) { page_json(st, n); }));
    configure(benchmark::RegisterBenchmark(("count_and_sum/sql" + s).c_str(), [n](benchmark::State& st) {
      run_sql(st, n, [] { return db::get_query_count_and_sum(timeline()); });
    }));
    configure(benchmark::RegisterBenchmark(("count_and_sum/cmd" + s).c_str(), [n](benchmark::State& st) {
      run_command(st, n, "get_query_count_and_sum", args_of(timeline(), std::nullopt));
    }));
    configure(benchmark::RegisterBenchmark(("grouped_window/sql" + s).c_str(), [n](benchmark::State& st) {
      run_sql(st, n, [] { return db::get_grouped_query_rows(by_day(), 0, kPage); });
    }));
    configure(benchmark::RegisterBenchmark(("grouped_window/cmd" + s).c_str(), [n](benchmark::State& st) {
      run_command(st, n, "get_grouped_query_rows", args_of(by_day(), kPage));
    }));
  }
  return true;
}();

}  // namespace
}  // namespace vyx::bench
