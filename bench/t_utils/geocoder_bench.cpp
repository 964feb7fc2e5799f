// The reverse geocoder: loading the embedded city table (the first lookup's cost) and
// nearest-place lookups over random positions on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "t_utils/reverse_geocoder.hpp"

namespace {

using vyx::utils::ReverseGeocoder;

// Times the whole parse of the embedded city table, since a new geocoder is built in each
// iteration.
void BM_GeocoderLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto g = ReverseGeocoder::from_csv(vyx::utils::embedded_city_table(), vyx::utils::embedded_city_rows());
    if (!g) state.SkipWithError(g.error().c_str());
    // Keeps the compiler from dropping the otherwise unused result.
    benchmark::DoNotOptimize(g);
  }
  state.counters["rows"] = static_cast<double>(vyx::utils::embedded_city_rows());
}
BENCHMARK(BM_GeocoderLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GeocoderLookup(benchmark::State& state) {
  // Built before the timed loop, so the lookup figure contains no loading cost.
  auto g = ReverseGeocoder::from_csv(vyx::utils::embedded_city_table(), vyx::utils::embedded_city_rows());
  if (!g || g->size() == 0) {
    state.SkipWithError("no city table");
    return;
  }
  // The fixed seed gives the same positions on every run, which keeps results comparable.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  // Positions are drawn ahead, so random number generation stays out of the measurement.
  std::vector<std::pair<double, double>> points(4096);
  for (auto& p : points) p = {lat(rng), lon(rng)};
  std::size_t i = 0;
  for (auto _ : state) {
    // 4096 is a power of two, so the mask wraps the index cheaply: i = 4095 reads the last point
    // and i = 4096 reads point 0 again.
    const auto& [a, b] = points[i++ & 4095];
    benchmark::DoNotOptimize(g->nearest(a, b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeocoderLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
