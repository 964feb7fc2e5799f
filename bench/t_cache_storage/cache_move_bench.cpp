// Moving a thumbnail cache of 20,000 files of 20 KB (20 albums) to another folder of the same
// disk, beside `rsync -a --fsync` of the same tree in the same run. Both flush every file; the
// move also flushes its folders, renames the albums into place and deletes the old copies.
// Printed: files/s, and the progress messages per second the move sent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/cache_move.hpp"
#include "t_config/config_store.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

constexpr int kMoveBenchAlbums = 20;
constexpr int kMoveBenchFilesPerAlbum = 1000;
constexpr std::size_t kMoveBenchFileSize = 20 * 1024;

// The tree both benchmarks read, held under a temporary home. root is where the cache lies now and
// changes with each successful move; moves numbers the destination folders.
struct MoveBenchCache {
  testkit::TempHome home;
  fs::path root;
  int moves = 0;
  MoveBenchCache() {
    (void)config::read_app_config();  // the default configuration with its "default" library
    root = *cache::get_local_cache_dir();
    // The fixed seed gives the same keys and bytes in each process.
    std::mt19937 rng(7);
    std::string bytes(kMoveBenchFileSize, '\0');
    for (int a = 1; a <= kMoveBenchAlbums; ++a) {
      for (int i = 0; i < kMoveBenchFilesPerAlbum; ++i) {
        for (auto& b : bytes) b = static_cast<char>(rng());
        char key[65];
        // 8 hex digits and the file's index padded to 56 make 64 characters, plus the terminator:
        // 65. The index keeps keys distinct within an album even if the random part repeats.
        std::snprintf(key, sizeof key, "%08x%056d", static_cast<unsigned>(rng()), i);
        // Files are spread by the key's first two hex digits, so an album has at most 256
        // subfolders of about four files each.
        fs::path file = root / "default" / std::to_string(a) / std::string(key, 2) / (std::string(key) + ".jpg");
        fs::create_directories(file.parent_path());
        testkit::write_file(file, bytes);
      }
    }
  }
};

// Built on the first call and then shared. Both benchmarks call it before their timed loop, so
// writing the 20,000 files isn't measured.
MoveBenchCache& move_bench_cache() {
  static MoveBenchCache c;
  return c;
}

constexpr double kMoveBenchFiles = double(kMoveBenchAlbums) * kMoveBenchFilesPerAlbum;

void BM_MoveThumbnailCache(benchmark::State& state) {
  auto& c = move_bench_cache();
  std::uint64_t messages = 0;
  double seconds = 0;
  for (auto _ : state) {
    // A new folder for each pass, so no move meets the files of an earlier one.
    fs::path chosen = c.home.path() / ("drive-" + std::to_string(++c.moves));
    fs::create_directories(chosen);
    cache::CancelFlag flag{cache::kMoveRunning};
    cache::CacheMoveHooks hooks;
    hooks.progress = [&](const cache::CacheProgress&) { ++messages; };
    auto start = std::chrono::steady_clock::now();
    auto moved = cache::move_thumb_cache_blocking(cache::CacheMoveRequest{chosen.string(), false}, flag, hooks);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!moved) return state.SkipWithError(moved.error().message.c_str());
    // The old copies are gone after a move, so the next pass and the rsync benchmark must read
    // from the new place.
    c.root = moved->path;
  }
  // Divides by the seconds summed around the move alone, leaving out folder creation: two passes
  // in 10 s would give 40,000 / 10 = 4,000 files/s.
  state.counters["files/s"] = benchmark::Counter(kMoveBenchFiles * double(state.iterations()) / seconds);
  state.counters["messages/s"] = benchmark::Counter(double(messages) / seconds);
}
BENCHMARK(BM_MoveThumbnailCache)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

void BM_RsyncFsync(benchmark::State& state) {
  if (std::system("command -v rsync > /dev/null") != 0) return state.SkipWithError("rsync not installed");
  auto& c = move_bench_cache();
  double seconds = 0;
  int copies = 0;
  for (auto _ : state) {
    fs::path to = c.home.path() / ("rsync-" + std::to_string(++copies));
    fs::create_directories(to);
    // With no slash after the source, rsync creates "default" itself inside the target.
    std::string cmd = "rsync -a --fsync '" + (c.root / "default").string() + "' '" + to.string() + "/'";
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("failed: " + cmd).c_str());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Deleting the copy stays out of the reported time; the summed seconds already exclude it.
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
  }
  state.counters["files/s"] = benchmark::Counter(kMoveBenchFiles * double(state.iterations()) / seconds);
}
BENCHMARK(BM_RsyncFsync)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
