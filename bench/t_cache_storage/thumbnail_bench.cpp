// Thumbnail bytes of camera-sized JPEGs: our path (scaled libjpeg-turbo decode, triangle
// resize, JPEG at 85) beside the command-line tools that do the same job, in one run:
// `vipsthumbnail --size 512` (when installed) and `djpeg -scale 1/4` as the decode floor.
// The corpus (12 and 24 MP, light noise so the JPEGs are camera-like) is made once per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "t_cache_storage/thumbnail_bytes.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

// Eight JPEGs written to a temporary folder, alternating 4000x3000 and 6000x4000. corpus() builds
// them once and every benchmark here walks the same list by index modulo its size, so neighbouring
// iterations alternate between the two sizes and the tools decode the same files as our path.
struct Corpus {
  testkit::TempDir dir;
  std::vector<fs::path> files;
  Corpus() {
    std::mt19937 rng(3);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{4000, 3000}, {6000, 4000}};
    for (int i = 0; i < 8; ++i) {
      auto [w, h] = sizes[i % 2];
      image::Image p(image::Layout::rgb8, w, h);
      for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
          // One value from -4 to 4, added to all three channels of the pixel.
          int noise = static_cast<int>(rng() % 9) - 4;
          // The clamp must come before the narrowing: at x = 0 a noise of -4 would otherwise wrap
          // to 252.
          row[3 * x] = static_cast<std::uint8_t>(std::clamp(int((x * 255) / w) + noise, 0, 255));
          row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(int((y * 255) / h) + noise, 0, 255));
          // The blue channel jumps by 97 a pixel modulo 256, and i * 40 shifts that pattern from
          // file to file.
          row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(int(((x + y) * 97 + i * 40) % 256) + noise, 0, 255));
        }
      }
      auto jpg = image::encode_jpeg_baseline(p, 92);
      fs::path f = dir.path() / ("photo" + std::to_string(i) + ".jpg");
      testkit::write_file(f, std::string(jpg->begin(), jpg->end()));
      files.push_back(f);
    }
  }
};

Corpus& corpus() {
  // Initialisation of a local static runs once while other threads wait, which the threaded
  // benchmark relies on. Callers reach it before their timed loop.
  static Corpus c;
  return c;
}

void BM_GenerateThumbnailBytes(benchmark::State& state) {
  auto& c = corpus();
  // Each thread starts at its own file, so eight threads begin on eight different ones.
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  const cache::ThumbnailDecoders decoders = cache::ThumbnailDecoders{}.completed();  // JPEG needs none
  for (auto _ : state) {
    cache::ThumbnailRequest r;
    r.file_id = 1;
    r.path = c.files[i++ % c.files.size()];
    r.file_type = 1;
    r.size = 512;
    auto row = cache::generate_thumbnail_bytes(r, "bench", decoders);
    if (!row || !*row || (*row)->error_code != 0) state.SkipWithError("thumbnail failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateThumbnailBytes)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The command must contain "{}": without it find returns npos and replace throws.
void run_tool(benchmark::State& state, const std::string& command_of_file) {
  auto& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string cmd = command_of_file;
    auto at = cmd.find("{}");
    cmd.replace(at, 2, c.files[i++ % c.files.size()].string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DjpegQuarter(benchmark::State& state) { run_tool(state, "djpeg -scale 1/4 {} > /dev/null"); }
// The tool runs in a child process, whose work this process's CPU time would miss, so wall time is
// used. It includes starting the shell and the tool.
BENCHMARK(BM_DjpegQuarter)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Vipsthumbnail(benchmark::State& state) {
  if (std::system("command -v vipsthumbnail > /dev/null") != 0) return state.SkipWithError("vipsthumbnail not installed");
  // Static, so repeated calls of this function write to one folder.
  static testkit::TempDir out;
  run_tool(state, "vipsthumbnail --size 512 -o " + out.path().string() + "/%s.jpg[Q=85] {}");
}
BENCHMARK(BM_Vipsthumbnail)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
