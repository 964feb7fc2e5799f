#include "bench_views.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "library_generator.hpp"

namespace vyx::bench {
namespace {

double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())))];
}

}  // namespace

db::QueryParams timeline() {
  db::QueryParams p;
  p.sort_type = 0;
  p.sort_order = 1;
  p.rating = -1;
  p.culling_flag = -1;
  return p;
}

db::QueryParams by_day() {
  db::QueryParams p = timeline();
  p.group_by = 2;
  p.calendar_sort = 1;
  return p;
}

bool ready(benchmark::State& state, std::int64_t files) {
  auto lib = open_generated_library(files);
  if (!lib) {
    state.SkipWithError(lib.error().c_str());
    return false;
  }
  return true;
}

std::vector<std::int64_t> sizes() {
  const char* env = std::getenv("VYX_BENCH_SIZES");
  std::stringstream in(env && *env ? env : "100000,1000000");
  std::vector<std::int64_t> out;
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoll(item));
  return out;
}

benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(15)
      ->ComputeStatistics("p95", p95)
      ->ReportAggregatesOnly(true);
}

}  // namespace vyx::bench
