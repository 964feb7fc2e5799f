// Image pipeline benchmarks. A corpus is made once into the build tree (bench-corpus/ beside
// the executable); VYX_BENCH_FILES sets the files per format (default 12; the full runs use 50).
// Each comparison runs ours on N threads (N = cores), then the baseline tool in N processes on
// the same files, and prints both rates and their ratio. Then the micro benchmarks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "bench_common.hpp"
#include "dng_writer.hpp"
#include "image_fixtures.hpp"
#include "native/native_buffer.hpp"
#include "native/native_jpeg.hpp"
#include "native/native_raw.hpp"
#include "t_image/decode.hpp"
#include "t_heif/heif.hpp"
#include "t_image/dimensions/dimensions.hpp"
#include "t_image/jxl/jxl.hpp"
#include "t_image/encode.hpp"
#include "t_image/raw.hpp"
#include "t_image/resize.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using namespace vyx::image;
using namespace vyx::bench;

namespace {

// Decode, fit into 512 with Lanczos-3, JPEG at quality 85.
bool thumbnail(const fs::path& p) {
  auto img = decode_image_file(p);
  if (!img) return false;
  // The longer side becomes 512: 4000x3000 gives a scale of 0.128 and 512x384. The max with 1
  // below keeps a very thin picture from rounding to a side of 0.
  const double scale = 512.0 / std::max(img->width(), img->height());
  auto small = resize_lanczos3(to_rgb8(*img), std::max(1u, unsigned(std::lround(img->width() * scale))),
                               std::max(1u, unsigned(std::lround(img->height() * scale))));
  return small && encode_jpeg(*small).has_value();
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark: it does not drop when memory is
// freed, so only growth between two calls tells something.
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Makes or reuses the corpus under root, then runs the comparisons one after another, ours before
// the tool, so the two do not compete for the cores. A failing tool prints a line and the run goes
// on.
void comparisons(const fs::path& root, unsigned n) {
  const fs::path out = root / "out";
  fs::create_directories(out);
  std::printf("corpus: %u files per format in %s, %u threads/processes\n", n, root.c_str(), cores());
  const auto png = make_set(root / "png", "png", n, [](unsigned i) { return *encode_png(photo(4000, 3000, i), {.compression = 6}); });
  const auto webp = make_set(root / "webp", "webp", n, [](unsigned i) { return fixtures::webp_lossy(photo(4000, 3000, i)); });
  // Slow formats get fewer files: with n = 12 this is 24 / 5 = 4. The max keeps one file for n =
  // 1, where the division gives 0; later steps read element 0 of some sets.
  const auto tiff = make_set(root / "tiff", "tif", std::max(1u, n * 2 / 5), [](unsigned i) { return fixtures::tiff(photo(4000, 3000, i, true), false); });
  const auto avif = make_set(root / "avif", "avif", std::max(1u, n * 2 / 5), [](unsigned i) { return fixtures::avif(photo(4000, 3000, i)); });
  const auto jpeg = make_set(root / "jpeg", "jpg", n * 2, [](unsigned i) { return *encode_jpeg_baseline(photo(6000, 4000, i), 90); });
  const auto heic = make_set(root / "heic", "heic", std::max(1u, n * 2 / 5), [](unsigned i) { return fixtures::heic(photo(4000, 3000, i)); });
  const auto jxl = make_set(root / "jxl", "jxl", std::max(1u, n / 4), [](unsigned i) { return fixtures::jxl(photo(4000, 3000, i)); });

  auto vips = [&](const fs::path& p) {
    // One vips thread per process makes N processes comparable with our N threads. The size and
    // the quality must match those in thumbnail(). vipsthumbnail replaces %s with the input's base
    // name.
    return "VIPS_CONCURRENCY=1 vipsthumbnail --size 512 -o " + out.string() + "/%s.jpg[Q=85] '" + p.string() + "'";
  };
  // The first element is spelled as std::pair to fix the list's type; the braces after it convert
  // to that type.
  for (auto [name, files] : {std::pair{"PNG", &png}, {"WebP", &webp}, {"TIFF 16-bit", &tiff}, {"AVIF", &avif}}) {
    const double ours = rate_threads(*files, thumbnail);
    report((std::string(name) + " decode+fit 512+JPEG q85").c_str(), ours, "vipsthumbnail", rate_processes(*files, vips));
  }

  auto ours_jpeg = [](const fs::path& p) {
    char error[512];
    std::uint32_t w, h;
    // Starts as null so that the free call below never gets an uninitialised pointer if the decode
    // fails early.
    std::uint8_t* px = nullptr;
    const bool ok = native_jpeg_decode_file(p.c_str(), 512, 512, &w, &h, &px, error, sizeof error);
    native_buffer_free(px);
    return ok;
  };
  report("JPEG 6000x4000 decode at 1/4", rate_threads(jpeg, ours_jpeg), "djpeg -scale",
         rate_processes(jpeg, [](const fs::path& p) { return "djpeg -scale 1/4 -outfile /dev/null '" + p.string() + "'"; }));

  // Sizes: 1,000 mixed files through our reader in one thread, vipsheader over the same files in one process.
  std::vector<fs::path> mixed;
  const std::vector<const std::vector<fs::path>*> sets = {&png, &webp, &tiff, &avif, &jpeg, &heic, &jxl};
  // Takes the formats in turn and wraps around inside each set, so files repeat. With n = 12, i =
  // 100 gives set 100 % 7 = 2 (TIFF) and file 14 % 4 = 2.
  for (std::size_t i = 0; mixed.size() < 1000; ++i) {
    const auto* set = sets[i % sets.size()];
    mixed.push_back((*set)[(i / sets.size()) % set->size()]);
  }
  auto start = std::chrono::steady_clock::now();
  // DoNotOptimize keeps the compiler from dropping a read whose result is not used.
  for (const auto& p : mixed) benchmark::DoNotOptimize(read_image_dimensions(p));
  const double ours_sizes = 1000 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // All paths go on one command line, so the tool's process start is paid once and not per file.
  std::string cmd = "vipsheader";
  for (const auto& p : mixed) cmd += " '" + p.string() + "'";
  cmd += " > /dev/null";
  start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::printf("  vipsheader failed\n");
  const double vips_sizes = 1000 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report("sizes of 1,000 mixed files", ours_sizes, "vipsheader", vips_sizes);

  // One 12 MP HEIC through libheif, against libvips over the same libheif in one process.
  const double heif_ms = time_ms([&] {
    if (!vyx::heif::decode_heif_rgb(heic[0])) std::printf("  HEIF decode failed\n");
  });
  const double vips_heif_ms = time_ms([&] {
    const std::string cmd = "VIPS_CONCURRENCY=1 vips copy '" + heic[0].string() + "' '" + (out / "heic.v").string() + "'";
    if (std::system(cmd.c_str()) != 0) std::printf("  vips copy failed\n");
  });
  // These are times, not rates: here a ratio below 1 means ours is faster, the reverse of
  // report().
  std::printf("%-38s ours %8.1f ms        %-14s %8.1f ms        ratio %.2f\n", "12 MP HEIC decode to RGB", heif_ms,
              "vips copy", vips_heif_ms, heif_ms / vips_heif_ms);
  const double jxl_ms = time_ms([&] {
    if (!vyx::jxl::decode_jxl_image(jxl[0])) std::printf("  JPEG XL decode failed\n");
  });
  std::printf("%-38s ours %8.1f ms\n", "12 MP JPEG XL decode (lossless)", jxl_ms);

  // Peak memory of one 6000x4000 decode at target 512, in a child so the baseline is clean.
  const std::uint64_t file_size = fs::file_size(jpeg[0]);
  if (pid_t pid = fork(); pid == 0) {
    const long before = peak_rss_kb();
    ours_jpeg(jpeg[0]);
    std::printf("JPEG decode at 512: peak memory above baseline %.1f MB (file %.1f MB)\n",
                (peak_rss_kb() - before) / 1024.0, file_size / 1e6);
    // _exit does not flush stdio buffers, so without this the line just printed could be lost.
    std::fflush(stdout);
    _exit(0);
  } else {
    // Waits for the child so that its decode does not run during the render timing that follows.
    waitpid(pid, nullptr, 0);
  }

  // Half-size render of a 24 MP DNG against dcraw_emu -h on the same file.
  vyx::testkit::DngOptions o;
  o.width = 6000, o.height = 4000;
  const auto dng = make_set(root / "dng", "dng", 1, [&](unsigned) { return vyx::testkit::make_dng(o); });
  start = std::chrono::steady_clock::now();
  auto raw = open_raw_file(dng[0]);
  // A failed open is passed on as a failed render with the same error, so the single check below
  // covers both steps. The time includes opening and rendering.
  auto rendered = raw ? render_raw(*raw, {.half_size = true}) : vyx::Result<RawRender>(vyx::fail(raw.error()));
  const double ours_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!rendered) std::printf("  render failed: %s\n", rendered.error().c_str());
  // dcraw_emu writes its result beside its input, so it gets a copy in the output folder and the
  // corpus stays unchanged. The copy is made before the clock restarts.
  const fs::path copy = out / "render.dng";
  fs::copy_file(dng[0], copy, fs::copy_options::overwrite_existing);
  start = std::chrono::steady_clock::now();
  if (std::system(("dcraw_emu -h '" + copy.string() + "' > /dev/null").c_str()) != 0) std::printf("  dcraw_emu failed\n");
  const double theirs_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-38s ours %8.1f ms        %-14s %8.1f ms        ratio %.2f\n", "24 MP DNG half-size render", ours_ms,
              "dcraw_emu -h", theirs_ms, ours_ms / theirs_ms);
}

void BM_Lanczos3_6000x4000_to_4096(benchmark::State& state) {
  // Static, because the library may call this function several times while it looks for an
  // iteration count; the source is built once, outside the timed loop.
  static const Image src = photo(6000, 4000, 1);
  // 4000 * 4096 / 6000 is 2730.67, rounded to 2731 to keep the proportions.
  for (auto _ : state) benchmark::DoNotOptimize(resize_lanczos3(src, 4096, 2731));
  state.SetLabel("RGB 8-bit");
}
BENCHMARK(BM_Lanczos3_6000x4000_to_4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJpeg_512x341(benchmark::State& state) {
  // 512x341 is what a 6000x4000 photo becomes when fitted into 512, so this times the last step of
  // such a thumbnail.
  static const Image src = photo(512, 341, 2);
  for (auto _ : state) benchmark::DoNotOptimize(encode_jpeg(src));
}
BENCHMARK(BM_EncodeJpeg_512x341)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VYX_BENCH_FILES");
  // atoi gives 0 for text that is not a number, and the max turns that, like a negative count,
  // into 1.
  const unsigned n = env ? unsigned(std::max(1, std::atoi(env))) : 12;
  // /proc/self/exe is the Linux link to the running executable, so the corpus location does not
  // depend on the working directory.
  comparisons(fs::canonical("/proc/self/exe").parent_path() / "bench-corpus", n);
  // The comparisons have already run by now, so flags such as --benchmark_filter affect only the
  // micro benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
