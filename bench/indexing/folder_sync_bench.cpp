// The background folder sync by modification time over a whole library, beside its floor (one
// stat of every folder path): a generated album of 10,000 files in 500 folders after its first
// index, then a tree of 20,000 folders. Each corpus prints its first sync (which also stores
// the pairing version of every folder) and then a sync with nothing changed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/mtime_sync.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/sync_triggers.hpp"
#include "t_utils/xmp_import_switch.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;
using namespace std::chrono_literals;

struct SyncCorpus {
  testkit::TempHome home;
  cmds::TestTransport transport;
  std::vector<std::string> folders;
  bool ok = false;

  // `folder_count` folders under ten top folders, `files_per_folder` files in each (every
  // tenth folder also holds a video).
  SyncCorpus(int folder_count, int files_per_folder) {
    if (!db::create_db()) return;
    // The sync's own cost: the commands' indexing has no readers bound (no decoders).
    utils::set_xmp_import_enabled(false);
    utils::background_sync().set_targets({});
    const fs::path root = home.path() / "album";
    folders.push_back(root.string());
    for (int t = 0; t < 10; ++t) folders.push_back((root / fmt::format("top{}", t)).string());
    for (int f = 0; f < folder_count; ++f) {
      const fs::path dir = root / fmt::format("top{}", f % 10) / fmt::format("folder{:05}", f);
      fs::create_directories(dir);
      folders.push_back(dir.string());
      for (int i = 0; i < files_per_folder; ++i) testkit::write_file(dir / fmt::format("IMG_{:04}.jpg", i), "photo");
      if (f % 10 == 0) testkit::write_file(dir / "clip.mov", "video");
    }
    auto added = transport.call("add_album", {{"folderPath", root.string()}, {"name", "album"}, {"description", ""},
                                              {"fileTypes", 7}, {"smallImageFilter", 0},
                                              {"excludedFolders", json::Value::array()}});
    if (!added.ok) return;
    auto index = transport.call("index_album", {{"albumId", added.value()["id"]}, {"thumbnailSize", 512},
                                                {"rawDisplayOptions", {{"mode", "embedded"}}}, {"skipFilePath", nullptr},
                                                {"groupRawJpegPairs", false}});
    if (!index.ok) return;
    const auto until = std::chrono::steady_clock::now() + 600s;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : transport.recorded().events())
        if (e.name == "index_finished") ok = true;
      if (ok) break;
      std::this_thread::sleep_for(20ms);
    }
  }
};

double run_sync_ms() {
  const auto start = std::chrono::steady_clock::now();
  const indexing::IndexingServices without_readers;
  indexing::sync_dirty_folders_by_mtime(without_readers, utils::folder_sync_generation(), [](std::string_view, std::string) {});
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double stat_floor_ms(const std::vector<std::string>& folders) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : folders) {
    struct stat st;
    benchmark::DoNotOptimize(::stat(f.c_str(), &st));
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One corpus: the first sync once, then the no-change sync as the timed loop, with the floor
// measured in the same iterations.
void folder_sync_case(benchmark::State& state, int folder_count, int files_per_folder) {
  SyncCorpus corpus(folder_count, files_per_folder);
  if (!corpus.ok) {
    state.SkipWithError("the corpus could not be indexed");
    return;
  }
  const double n = static_cast<double>(corpus.folders.size());
  const double first = run_sync_ms();
  double sync_total = 0, floor_total = 0;
  for (auto _ : state) {
    sync_total += run_sync_ms();
    floor_total += stat_floor_ms(corpus.folders);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["folders"] = n;
  state.counters["first_sync_ms"] = first;
  state.counters["first_folders_per_s"] = n / (first / 1000);
  state.counters["nochange_ms"] = sync_total / iters;
  state.counters["nochange_folders_per_s"] = n / (sync_total / iters / 1000);
  state.counters["floor_ms"] = floor_total / iters;
  state.counters["nochange_over_floor"] = sync_total / floor_total;
  db::clear_pooled_connections();
}

void BM_FolderSync10kFiles(benchmark::State& state) { folder_sync_case(state, 500, 20); }
BENCHMARK(BM_FolderSync10kFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// VYX_BENCH_SYNC_FOLDERS gives a smaller tree for a quick look (a profile, say).
void BM_FolderSync20kFolders(benchmark::State& state) {
  const char* n = std::getenv("VYX_BENCH_SYNC_FOLDERS");
  folder_sync_case(state, n ? std::atoi(n) : 20000, 0);
}
BENCHMARK(BM_FolderSync20kFolders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
