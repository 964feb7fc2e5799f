// The helpers that run once per file of a scan: the sort key of every name, the kind of every
// path, and the small-image lookup that must cost one attribute read per file when cached.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "t_utils/file_kinds.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/small_images.hpp"
#include "testkit.hpp"

namespace {

using namespace vyx::utils;

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  const char* stems[] = {"img_", "dsc", "北京故宫", "上海外滩夜景", "holiday 2024 ", "家庭聚会_"};
  const char* exts[] = {".jpg", ".cr3", ".mov", ".heic"};
  for (int i = 0; i < 1000; ++i)
    names.push_back(std::string(stems[i % 6]) + std::to_string(i * 37) + exts[i % 4]);
  return names;
}

void BM_PinyinSortKey(benchmark::State& state) {
  auto names = sample_names();
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(pinyin_sort_key(n));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_PinyinSortKey);

void BM_FileTypeFromExtension(benchmark::State& state) {
  auto names = sample_names();
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(file_type_from_extension(n));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_FileTypeFromExtension);

// Cached lookups over 1000 real files: the cost per file of a repeated scan.
void BM_SmallImageLookupCached(benchmark::State& state) {
  vyx::testkit::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 1000; ++i) {
    files.push_back(dir / ("f" + std::to_string(i) + ".jpg"));
    vyx::testkit::write_file(files.back(), "x");
  }
  DimensionCache cache;
  DimensionReaders readers{[](const std::filesystem::path&) { return std::optional<PixelSize>({100, 100}); },
                           nullptr};
  for (const auto& f : files) cache.lookup_small_image_dimensions(f, 1, 640, readers);
  for (auto _ : state)
    for (const auto& f : files) benchmark::DoNotOptimize(cache.lookup_small_image_dimensions(f, 1, 640, readers));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_SmallImageLookupCached);

}  // namespace
