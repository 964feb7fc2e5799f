// What the command layer adds to the library views the interface calls most: for the default
// timeline, a name sort and a rating filter, the first, middle and last page of 200 files, the
// count and size, and a grouped-by-day window of 200 rows at the start and in the middle, each
// uncached (the first call after opening the library) and warm, once as the query function
// alone ("sql") and once through the dispatcher ("cmd": reading the JSON arguments, running the
// task, writing the answer as JSON text), on the generated libraries of 100,000 and 1,000,000
// files. Two more parts split the command layer's own cost: "page_json" writes a fetched page as
// the answer text, "round_trip" calls a command that reads nothing (the dispatcher's hops between
// threads). Every case reports the process's peak RSS so far ("peak_rss_mb"); the last line of
// the run prints it. Run on one core:
//   taskset -c 2 bench_t_cmds_query --benchmark_filter=100000
// Sizes: $VYX_BENCH_SIZES (default "100000,1000000").
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_views.hpp"
#include "core/allocator.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::bench {
namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

cmds::TestTransport& transport() {
  static cmds::TestTransport t;
  return t;
}

const char* command_of(Call call) {
  if (call == Call::count) return "get_query_count_and_sum";
  return is_group(call) ? "get_grouped_query_rows" : "get_query_files";
}

json::Value args_of(Call call, const db::QueryParams& p, std::int64_t offset) {
  json::Value args = {{"params", json::Value::parse(json::write(p).dump())}};
  if (call != Call::count) {
    args["offset"] = offset;
    args["limit"] = kPage;
  }
  return args;
}

void view_case(benchmark::State& state, std::int64_t files, const ViewCase& view, Call call, bool uncached,
               bool through_command) {
  if (!ready(state, files)) return;
  const std::int64_t offset = remembered_offset(files, view, call);
  const db::QueryParams params = params_for(call, view.params());
  const json::Value args = args_of(call, params, offset);
  std::size_t bytes = 0;
  measure(state, uncached, [&]() -> std::string {
    if (!through_command) return query_call(call, params, offset);
    cmds::Answer a = transport().call(command_of(call), args);
    bytes = a.json.size();
    return a.ok ? "" : a.json;
  });
  if (through_command) state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void round_trip(benchmark::State& state) {
  for (auto _ : state) {
    cmds::Answer a = transport().call("get_build_time", json::Value::object());
    if (!a.ok) {
      state.SkipWithError(a.json.c_str());
      return;
    }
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
  std::atexit([] { std::fprintf(stderr, "peak RSS: %.1f MB\n", peak_rss_mb()); });
  configure(benchmark::RegisterBenchmark("round_trip/cmd", round_trip));
  for (std::int64_t n : sizes()) {
    const std::string s = std::to_string(n);
    configure(benchmark::RegisterBenchmark(("page_json/" + s).c_str(), [n](benchmark::State& st) { page_json(st, n); }));
    for (const ViewCase& view : view_cases()) {
      for (const CallCase& c : call_cases()) {
        for (bool uncached : {true, false}) {
          for (bool cmd : {false, true}) {
            const std::string name = std::string(view.name) + "/" + c.name + (uncached ? "/uncached" : "/warm") +
                                     (cmd ? "/cmd/" : "/sql/") + s;
            configure(benchmark::RegisterBenchmark(name.c_str(), [n, &view, c, uncached, cmd](benchmark::State& st) {
              view_case(st, n, view, c.call, uncached, cmd);
            }));
          }
        }
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace vyx::bench
