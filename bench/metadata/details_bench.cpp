// One metadata-panel request, cold (the details cache emptied first) and warm, for a 24 MP
// JPEG and a large TIFF made at start-up; p50 and p95 of single requests as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "metadata/details/details.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Times single metadata detail requests on two generated images, with the details cache either
// emptied before each request or left to fill. The images are made on first use in a temporary
// directory that lives until exit. Both benchmarks hand their image to one shared routine, where
// argument 1 means cold and 0 means warm.
const vyx::testkit::TempDir& dir() {
  static vyx::testkit::TempDir d;
  return d;
}

const fs::path& photo(const char* name, const char* geometry) {
  static std::map<std::string, fs::path> made;
  auto& p = made[name];
  // An empty path means not made yet. A failed command clears the entry again, so the next call
  // makes another attempt.
  if (p.empty()) {
    p = dir() / name;
    const std::string cmd = std::string("convert -size ") + geometry + " gradient:red-blue '" + p.string() +
                            "' && exiftool -q -q -overwrite_original -EXIF:Artist=Ann -EXIF:Flash=Fired "
                            "-XMP-dc:Title=Bench '" + p.string() + "'";
    if (std::system(cmd.c_str()) != 0) p.clear();
  }
  return p;
}

void run(benchmark::State& state, const fs::path& path, bool cold) {
  if (path.empty()) {
    state.SkipWithError("fixture could not be made");
    return;
  }
  vyx::metadata::RequestState request;
  std::vector<double> us;
  vyx::metadata::clear_details_cache();
  for (auto _ : state) {
    // Emptied before `t0`, so the percentiles leave this cost out, though the benchmark's own time
    // includes it.
    if (cold) vyx::metadata::clear_details_cache();
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = vyx::metadata::metadata_details_blocking({path, "source", {}, false}, request);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!rows) state.SkipWithError(rows.error().c_str());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    // With 200 samples this reads index 190 and p50 reads index 100; a single sample serves as
    // both.
    state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  }
}

void BM_DetailsJpeg24MP(benchmark::State& state) { run(state, photo("a.jpg", "6000x4000"), state.range(0) != 0); }
void BM_DetailsLargeTiff(benchmark::State& state) { run(state, photo("a.tif", "4000x3000"), state.range(0) != 0); }
BENCHMARK(BM_DetailsJpeg24MP)->ArgName("cold")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailsLargeTiff)->ArgName("cold")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
