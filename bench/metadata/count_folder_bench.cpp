// What the album dialog's count costs: `count_folder_files` over a generated tree of 100,000
// files in 1,000 folders, beside `find | awk` counting the same files and bytes on the same
// tree in the same run (warm cache: each runs once before it is timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "metadata/files/count_folder.hpp"
#include "testkit.hpp"

namespace {

constexpr int kCountFolders = 1000;
constexpr int kCountFilesPerFolder = 100;

// Made once for both benchmarks and removed at exit: 10 top folders of 100 folders each, 100
// files per folder, images, RAW files, videos and others of a few bytes each.
struct CountTree {
  vyx::testkit::TempDir dir;
  CountTree() {
    const char* exts[] = {".jpg", ".png", ".mp4", ".cr2", ".txt"};
    for (int f = 0; f < kCountFolders; ++f) {
      auto folder = dir.path() / ("top" + std::to_string(f / 100)) / ("folder" + std::to_string(f));
      std::filesystem::create_directories(folder);
      for (int i = 0; i < kCountFilesPerFolder; ++i)
        std::ofstream(folder / ("file" + std::to_string(i) + exts[i % 5])) << std::string(static_cast<std::size_t>(i % 17 + 1), 'x');
    }
  }
};

const vyx::testkit::TempDir& count_tree() {
  static CountTree tree;
  return tree.dir;
}

void BM_CountFolderFiles(benchmark::State& state) {
  const auto& root = count_tree().path();
  vyx::metadata::CountFilters filters;
  benchmark::DoNotOptimize(vyx::metadata::count_folder_files(root, filters));
  vyx::metadata::FolderCounts counts{};
  for (auto _ : state) counts = vyx::metadata::count_folder_files(root, filters);
  state.counters["folders"] = static_cast<double>(counts[0]);
  state.counters["files"] = static_cast<double>(counts[5]);
}
BENCHMARK(BM_CountFolderFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindAwkSameTree(benchmark::State& state) {
  const std::string cmd = "find '" + count_tree().path().string() +
                          "' -type f -printf '%s\\n' | awk '{n++; s+=$1} END {print n, s}'";
  auto run = [&] {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char buf[128] = {};
    if (!p || !fgets(buf, sizeof buf, p.get())) state.SkipWithError("find failed");
    return std::string(buf);
  };
  run();
  for (auto _ : state) benchmark::DoNotOptimize(run());
}
BENCHMARK(BM_FindAwkSameTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
