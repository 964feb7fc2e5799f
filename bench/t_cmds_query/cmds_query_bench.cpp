// What the command layer adds to the library views the interface calls most: for the default
// timeline, a name sort and a rating filter, the first, middle and last page of 200 files, the
// count and size, and a grouped-by-day window of 200 rows at the start and in the middle, each
// uncached (the first call after opening the library) and warm, once as the query function
// alone ("sql") and once through the dispatcher ("cmd": reading the JSON arguments, running the
// task, writing the answer as JSON text), on the generated libraries of 100,000 and 1,000,000
// files. Two more parts split the command layer's own cost: "page_json" writes a fetched page as
// the answer text, "round_trip" calls a task command that does nothing (the dispatcher's hops between
// threads; its median and p95 end the closing table). Times are the CPU time of the whole
// process (the dispatcher runs the query on a worker), so a loaded machine changes them less than
// wall time, but on a shared virtual machine the same call may still take half as long again for
// some seconds; a warm command's repetitions therefore also time the bare query next to each call
// ("paired"). The middle pages report their time over the floor, a bare "SELECT id FROM afiles
// ORDER BY … LIMIT 200 OFFSET n/2" ("vs_floor"). At the end the run prints one table: for each
// case the median and p95 of "sql" and "cmd" side by side, what the command layer adds, and for
// warm cases the median of each command's time over the query's beside it; then the process's
// peak RSS (also each case's "peak_rss_mb"). Run on one core:
//   taskset -c 2 bench_t_cmds_query --benchmark_filter=100000
// Sizes: $VYX_BENCH_SIZES (default "100000,1000000"); repetitions: $VYX_BENCH_REPEATS (default 15).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Each repetition's process CPU time per case, kept for the closing table.
struct CaseTimes {
  std::vector<double> sql, cmd;
  // Warm cases: each repetition of the command also runs the bare query once, next to it in time
  // (untimed for the case itself, before and after the command in turn), and keeps the command's
  // time over it. The machine's speed may change by half between the query's repetitions and the
  // command's a second later; two calls side by side see the same machine.
  std::vector<double> paired;
  double floor = 0;  // middle pages: median of the bare statement
};
std::map<std::string, CaseTimes>& case_times() {
  // Never destroyed: the table is printed at exit, after function-local statics are gone.
  static auto* times = new std::map<std::string, CaseTimes>();
  return *times;
}

double cmd_bench_quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Process CPU of each call of a task command that reads and does nothing, for the closing table, as
// the mean of each repetition's calls: the time a worker spends on one call is added to the
// process's total only when the worker is next descheduled, which can come after the caller has
// read the clock, so the time of one call that short is seen whole only across many.
std::vector<double>& round_trip_times() {
  static auto* times = new std::vector<double>();
  return *times;
}

void print_case_table() {
  std::fprintf(stderr, "\n%-46s %9s %9s %9s %9s %8s %8s %8s %9s\n", "case (process CPU ms)", "sql med", "sql p95",
               "cmd med", "cmd p95", "cmd/sql", "paired", "floor", "cmd/floor");
  for (const auto& [name, t] : case_times()) {
    const double sql = cmd_bench_quantile(t.sql, 0.5), cmd = cmd_bench_quantile(t.cmd, 0.5);
    std::fprintf(stderr, "%-46s %9.3f %9.3f %9.3f %9.3f %+7.1f%%", name.c_str(), sql, cmd_bench_quantile(t.sql, 0.95),
                 cmd, cmd_bench_quantile(t.cmd, 0.95), sql > 0 ? (cmd / sql - 1) * 100 : 0.0);
    // The median of the command's time over the query's next to it ("paired"; warm cases).
    if (!t.paired.empty()) {
      std::fprintf(stderr, " %+7.1f%%", (cmd_bench_quantile(t.paired, 0.5) - 1) * 100);
    } else {
      std::fprintf(stderr, " %8s", "");
    }
    if (t.floor > 0) std::fprintf(stderr, " %8.3f %8.1fx", t.floor, cmd / t.floor);
    std::fprintf(stderr, "\n");
  }
  // What any command pays before its own work: the hops to the worker and back.
  if (!round_trip_times().empty())
    std::fprintf(stderr, "%-46s %9s %9s %9.3f %9.3f\n", "round trip (a command doing nothing, x200)", "", "",
                 cmd_bench_quantile(round_trip_times(), 0.5), cmd_bench_quantile(round_trip_times(), 0.95));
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
  json::Value args = {{"params", json::parse_value(json::dump_value(json::write(p)))}};
  if (call != Call::count) {
    args["offset"] = offset;
    args["limit"] = kPage;
  }
  return args;
}

void view_case(benchmark::State& state, std::int64_t files, const ViewCase& view, Call call, bool uncached,
               bool through_command, const std::string& table_name) {
  if (!ready(state, files)) return;
  const std::int64_t offset = remembered_offset(files, view, call);
  const db::QueryParams params = params_for(call, view.params());
  const json::Value args = args_of(call, params, offset);
  const double floor = call == Call::middle_page ? floor_ms(view.floor_order, offset) : 0;
  // Each repetition is one run of this function; the case's times gather across them.
  CaseTimes& kept = case_times()[table_name];
  std::vector<double>& times = through_command ? kept.cmd : kept.sql;
  if (floor > 0 && kept.floor == 0) {
    std::vector<double> bare;
    for (int i = 0; i < 15; ++i) {
      const double start = process_cpu_ms();
      if (bare_page(view.floor_order, offset)) bare.push_back(process_cpu_ms() - start);
    }
    kept.floor = cmd_bench_quantile(bare, 0.5);
  }
  std::size_t bytes = 0;
  bool query_first = false;
  measure(
      state, uncached,
      [&]() -> std::string {
        const bool paired = through_command && !uncached;
        double query_ms = 0;
        const auto run_query = [&]() -> std::string {
          state.PauseTiming();
          const double start = process_cpu_ms();
          std::string error = query_call(call, params, offset);
          query_ms = process_cpu_ms() - start;
          state.ResumeTiming();
          return error;
        };
        query_first = !query_first;
        if (paired && query_first) {
          if (std::string error = run_query(); !error.empty()) return error;
        }
        const double start = process_cpu_ms();
        std::string error;
        if (!through_command) {
          error = query_call(call, params, offset);
        } else {
          cmds::Answer a = transport().call(command_of(call), args);
          bytes = a.json.size();
          if (!a.ok) error = a.json;
        }
        const double ms = process_cpu_ms() - start;
        times.push_back(ms);
        if (paired && error.empty() && !query_first) error = run_query();
        if (paired && error.empty() && query_ms > 0) kept.paired.push_back(ms / query_ms);
        return error;
      },
      floor);
  if (floor > 0) state.counters["floor_ms"] = floor;
  if (through_command) state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void round_trip(benchmark::State& state) {
  constexpr int kCalls = 200;
  for (auto _ : state) {
    const double start = process_cpu_ms();
    for (int i = 0; i < kCalls; ++i) {
      // A task command without a body yet: the worker answers "not implemented" at once.
      cmds::Answer a = transport().call("get_image_search_model_status", json::Value::object());
      if (a.ok || a.error().find("not implemented") == std::string::npos) {
        state.SkipWithError(("round trip: " + a.json).c_str());
        return;
      }
    }
    round_trip_times().push_back((process_cpu_ms() - start) / kCalls);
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
  std::atexit([] {
    print_case_table();
    std::fprintf(stderr, "peak RSS: %.1f MB\n", peak_rss_mb());
  });
  configure(benchmark::RegisterBenchmark("round_trip/cmd", round_trip))->MeasureProcessCPUTime();
  for (std::int64_t n : sizes()) {
    const std::string s = std::to_string(n);
    configure(benchmark::RegisterBenchmark(("page_json/" + s).c_str(), [n](benchmark::State& st) { page_json(st, n); }));
    for (const ViewCase& view : view_cases()) {
      for (const CallCase& c : call_cases()) {
        for (bool uncached : {true, false}) {
          for (bool cmd : {false, true}) {
            const std::string table_name =
                s + "/" + view.name + "/" + c.name + (uncached ? "/uncached" : "/warm");
            const std::string name = std::string(view.name) + "/" + c.name + (uncached ? "/uncached" : "/warm") +
                                     (cmd ? "/cmd/" : "/sql/") + s;
            configure(benchmark::RegisterBenchmark(name.c_str(),
                                                   [n, &view, c, uncached, cmd, table_name](benchmark::State& st) {
                                                     view_case(st, n, view, c.call, uncached, cmd, table_name);
                                                   }))
                ->MeasureProcessCPUTime();
          }
        }
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace vyx::bench
