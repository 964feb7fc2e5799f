// get_af_areas' blocking work on a Canon photo with nine AF points and a Nikon one: cold (the
// cache emptied before each request, so the file is read) and cached.
#include <benchmark/benchmark.h>

#include "af_fixture.hpp"
#include "t_af_area/af_area.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Times autofocus area requests on one generated Canon photo and one Nikon photo. Both are written
// once to a temporary directory and shared by the four benchmarks. The cold variants empty the
// cache before each request, while the cached ones leave it alone, so a later request can be
// answered from it.
struct AfPhotos {
  vyx::testkit::TempDir dir;
  fs::path canon = dir / "canon.jpg", nikon = dir / "nikon.jpg";
  AfPhotos() {
    vyx::af_test::CanonPoints p;
    for (int i = 0; i < 9; ++i) {
      p.widths.push_back(100);
      p.heights.push_back(80);
      // Lays the points out as a 3 by 3 grid around the centre: point 0 is at (-500, 400), point 4
      // at (0, 0) and point 5 at (500, 0).
      p.xs.push_back(static_cast<std::int16_t>((i % 3 - 1) * 500));
      p.ys.push_back(static_cast<std::int16_t>((1 - i / 3) * 400));
    }
    // Bits 3 and 5 are set here, while the mask below sets the low nine bits, one for each point.
    p.in_focus_mask = 0b101000;
    p.selected_mask = 0x1FF;
    auto c = vyx::af_test::canon_jpeg(p, 1);
    auto n = vyx::af_test::nikon_jpeg({}, 6);
    vyx::testkit::write_file(canon, std::string(c.begin(), c.end()));
    vyx::testkit::write_file(nikon, std::string(n.begin(), n.end()));
  }
};

AfPhotos& af_photos() {
  static AfPhotos photos;
  return photos;
}

void af_request(benchmark::State& state, const fs::path& path, bool cold) {
  std::size_t areas = 0;
  for (auto _ : state) {
    // Runs inside the timed loop, so cold times include emptying the cache.
    if (cold) vyx::af::clear_af_cache();
    areas = vyx::af::get_af_areas_blocking(path).size();
  }
  state.counters["areas"] = static_cast<double>(areas);
}

void BM_AfAreasCanonCold(benchmark::State& s) { af_request(s, af_photos().canon, true); }
void BM_AfAreasCanonCached(benchmark::State& s) { af_request(s, af_photos().canon, false); }
void BM_AfAreasNikonCold(benchmark::State& s) { af_request(s, af_photos().nikon, true); }
void BM_AfAreasNikonCached(benchmark::State& s) { af_request(s, af_photos().nikon, false); }
BENCHMARK(BM_AfAreasCanonCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfAreasCanonCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfAreasNikonCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfAreasNikonCached)->Unit(benchmark::kMicrosecond);

}  // namespace
