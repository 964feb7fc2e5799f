// RAW thumbnails and previews on synthetic 24 MP DNGs with a 1620 × 1080 embedded preview
// (VYX_BENCH_RAW_FILES sets how many, default 20; VYX_BENCH_MICRO_ONLY=1 skips to the micro ones): thumbnails at 512 in both modes on N threads,
// the RAW preview job for the display and the full size, then the micro benchmarks of reading a
// cached preview back and of a preview-source hit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_common.hpp"
#include "dng_writer.hpp"
#include "t_image/encode.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "t_image/raw_preview/raw_preview_cache.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using namespace vyx::image;
using namespace vyx::bench;

namespace {

// The corpus sits beside the executable, found through /proc/self/exe, so the same files are found
// whatever directory the run starts in. This works on Linux only.
fs::path corpus_root() { return fs::canonical("/proc/self/exe").parent_path() / "bench-corpus"; }

// The index reaches photo() as its last argument, so each DNG's embedded preview is made from its
// own number.
std::vector<fs::path> raw_corpus(unsigned n) {
  return make_set(corpus_root() / "raw24", "dng", n, [](unsigned i) {
    vyx::testkit::DngOptions o;
    o.width = 6000, o.height = 4000;
    o.ifd0_preview = vyx::testkit::DngPreview{*encode_jpeg(photo(1620, 1080, i)), 1620, 1080};
    return vyx::testkit::make_dng(o);
  });
}

void raw_comparisons(unsigned n) {
  const auto files = raw_corpus(n);
  std::printf("corpus: %u DNGs of 6000x4000, %u threads\n", n, cores());
  // Only the first element spells out std::pair. Its type settles that of the list, which lets the
  // second be a bare pair of braces.
  for (auto [name, mode] : {std::pair{"embedded", RawPreviewMode::embedded}, {"rendered", RawPreviewMode::rendered}}) {
    const RawDisplayOptions o{mode, false, false};
    const double rate = rate_threads(files, [&](const fs::path& p) {
      // A file counts as done only if the call succeeded and its result also holds a thumbnail,
      // hence the two tests.
      auto t = create_raw_thumbnail(p, 1, 512, o);
      return t && *t;
    });
    std::printf("%-38s %8.2f files/s\n", (std::string("create_raw_thumbnail 512, ") + name).c_str(), rate);
  }
  const fs::path cache = corpus_root() / "raw-previews";
  // There is a single permit and each call below takes it by try_acquire without waiting, so it
  // must have come back before the next call starts.
  vyx::rt::AsyncSemaphore permits(1);
  for (auto [name, full] : {std::pair{"display size", false}, {"full size", true}}) {
    const double ms = time_ms([&] {
      // The two sizes get cache paths of their own, so neither run can find or overwrite the
      // other's entry.
      auto made = make_raw_preview_blocking(files[0], cache / (full ? "full" : "display"), *permits.try_acquire(),
                                            {RawPreviewMode::rendered, false, false}, full);
      if (!made) std::printf("  failed: %s\n", made.error().c_str());
    });
    std::printf("%-38s %8.1f ms\n", (std::string("make_raw_preview_blocking, ") + name).c_str(), ms);
  }
}

// The steps of one embedded-mode thumbnail, one thread.
void BM_RawSteps(benchmark::State& state) {
  // Making the DNG happens before the timed loop, so its cost stays out of the figures.
  const fs::path file = raw_corpus(1)[0];
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(open_raw_file(file)); break;
      case 1: benchmark::DoNotOptimize(get_raw_file_dimensions(file)); break;
      case 2: benchmark::DoNotOptimize(extract_raw_thumbnail_for_size(file, 512)); break;
      default: benchmark::DoNotOptimize(create_raw_thumbnail(file, 1, 512, {})); break;
    }
  }
  // Indexed by the benchmark's argument, so the order must follow the switch above; argument 3 is
  // its default case.
  static constexpr const char* kNames[] = {"open", "sizes", "embedded thumbnail", "create_raw_thumbnail"};
  state.SetLabel(kNames[state.range(0)]);
}
// Both ends of DenseRange are included, which gives four runs, one for each label.
BENCHMARK(BM_RawSteps)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReadRawPreviewCache_3MB(benchmark::State& state) {
  const fs::path file = corpus_root() / "raw-previews" / "three-mb";
  // The library may call this function several times while it settles the iteration count; the
  // static initialiser writes the file on the first call only.
  static bool made = [&] {
    RawPreview p{*encode_jpeg(photo(2600, 1730, 9)), "rendered", false};
    // The zeros go in before the last two bytes, so the JPEG still ends with its end marker. An
    // encoding of 2,400,000 bytes gets 600,000 zeros; one already over 3,000,000 gets none, and
    // the test keeps the unsigned subtraction from wrapping.
    p.bytes.insert(p.bytes.end() - 2, 3'000'000 > p.bytes.size() ? 3'000'000 - p.bytes.size() : 0, 0);  // padded to 3 MB
    const auto bytes = encode_raw_preview_cache_file(p);
    vyx::testkit::write_file(file, std::string(bytes.begin(), bytes.end()));
    return true;
  }();
  benchmark::DoNotOptimize(made);
  for (auto _ : state) {
    auto entry = read_raw_preview_cache(file);
    if (!entry) state.SkipWithError("no entry");
    benchmark::DoNotOptimize(entry);
  }
  state.SetLabel("goal < 5 ms");
}
BENCHMARK(BM_ReadRawPreviewCache_3MB)->Unit(benchmark::kMillisecond);

void BM_ResolvePreviewSourceHit(benchmark::State& state) {
  const std::string path = raw_corpus(1)[0].string();
  const vyx::preview::OptionBytes options{1, 0, 0};
  // This untimed call does the first resolving, so the loop measures repeats of a request already
  // answered once.
  if (!vyx::preview::resolve_preview_source_blocking(path, options)) state.SkipWithError("no preview");
  for (auto _ : state) benchmark::DoNotOptimize(vyx::preview::resolve_preview_source_blocking(path, options));
  state.SetLabel("goal < 1 ms");
}
BENCHMARK(BM_ResolvePreviewSourceHit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VYX_BENCH_RAW_FILES");
  // VYX_BENCH_MICRO_ONLY counts as soon as it is set, even to 0 or to nothing. A file count that
  // is zero, negative or not a number becomes 1. These comparisons run before the benchmark
  // library reads its arguments, so a benchmark filter does not affect them.
  if (!std::getenv("VYX_BENCH_MICRO_ONLY")) raw_comparisons(env ? unsigned(std::max(1, std::atoi(env))) : 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
