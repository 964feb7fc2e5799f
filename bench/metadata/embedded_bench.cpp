// read_embedded_metadata over a generated corpus of 2,000 files (JPEG, PNG, TIFF and WebP with
// EXIF, IPTC, XMP and an ICC profile), beside exiftool over the same tree, one thread each,
// warm page cache; and ours on every core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "metadata/embedded/embedded_metadata.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Compares the speed of the embedded metadata reader, on one thread and on all cores, with one
// exiftool process over the same tree. The corpus makes four seed images with a script, copies
// them in turn to 2,000 files, gives each copy its own tags and then reads them all once. It is
// built on first use and shared by the three benchmarks, which only read it. Each reports files
// per second, so the figures can be set side by side.
struct Corpus {
  vyx::testkit::TempDir dir;
  std::vector<fs::path> files;

  Corpus() {
    fs::path seed = dir / "seed";
    fs::create_directories(seed);
    std::ofstream(seed / "p.icc", std::ios::binary) << std::string(132, '\0');
    std::string cmd = vyx::testkit::source_path("tests/fixtures/metadata/make_embedded.sh").string() + " '" + seed.string() + "' '" +
                      (seed / "p.icc").string() + "'";
    if (std::system(cmd.c_str()) != 0) return;
    fs::path tree = dir / "tree";
    fs::create_directories(tree);
    std::ofstream args(dir / "args.txt");
    const char* names[] = {"a.jpg", "a.png", "a.tif", "a.webp"};
    for (int i = 0; i < 2000; ++i) {
      const char* n = names[i % 4];
      fs::path to = tree / (std::to_string(i) + "_" + n);
      fs::copy_file(seed / n, to);
      files.push_back(to);
      // An exiftool argument file holds one argument per line, and `-execute` ends one command, so
      // a single process can tag all the copies. File 7, for example, is `7_a.webp` with title
      // "Title 7", rating 1 and keyword `kw7`.
      args << "-q\n-q\n-overwrite_original\n-XMP-dc:Title=Title " << i << "\n-XMP:Rating=" << (i % 6) << "\n"
           << "-IPTC:Keywords=kw" << i % 50 << "\n" << to.string() << "\n-execute\n";
    }
    // Closed first so that the buffered lines are on disk when exiftool reads the file.
    args.close();
    std::system(("exiftool -@ '" + (dir / "args.txt").string() + "' > /dev/null").c_str());
    for (const auto& f : files) (void)vyx::metadata::read_embedded_metadata(f);  // warm the page cache
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ReadEmbeddedOneThread(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    for (const auto& f : c.files) benchmark::DoNotOptimize(vyx::metadata::read_embedded_metadata(f));
  }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * c.files.size()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadEmbeddedOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadEmbeddedAllCores(benchmark::State& state) {
  auto& c = corpus();
  // `hardware_concurrency` may return 0 when the count is unknown, and at least one worker is
  // needed.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // `fetch_add` hands each index to exactly one thread, so fast workers take more files. A
        // worker stops at the first index past the end.
        for (std::size_t i; (i = next.fetch_add(1)) < c.files.size();)
          benchmark::DoNotOptimize(vyx::metadata::read_embedded_metadata(c.files[i]));
      });
    // Joined inside the iteration, so thread start and finish are part of the time, and `next`
    // outlives the workers that refer to it.
    for (auto& th : pool) th.join();
  }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * c.files.size()),
                                                     benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ReadEmbeddedAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExiftoolOneProcess(benchmark::State& state) {
  auto& c = corpus();
  // Only `tree` is scanned, which keeps the seed images out of the comparison.
  std::string cmd = "exiftool -fast -j -G1 -a -q -r '" + (c.dir / "tree").string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("exiftool failed");
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * c.files.size()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExiftoolOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
