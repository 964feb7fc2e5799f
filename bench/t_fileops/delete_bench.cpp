// Deleting the shared corpus (make_corpus.sh; 1,000 photos near 1 MB, VYX_BENCH_PHOTOS to change
// it) through the command layer beside the system's tools: one batch_delete_files of every photo
// (RAW pairs grouped, so Live Photo videos, JPEG partners, Apple and XMP sidecars go with them)
// to the trash beside one `gio trash` of the same paths, and the permanent batch beside `rm`.
// The trash is the home trash of the corpus's own file system: HOME and XDG_DATA_HOME point
// beside the corpus before GLib's first look at them. Each pass deletes a fresh hard-linked copy
// of the corpus with its rows; making the copy and emptying the trash are not timed.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <cstdlib>
#include <fmt/format.h>

#include "core/json.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

struct Bench {
  testkit::TempDir dir;
  fs::path home, corpus, work;
  std::vector<std::string> names;  // the corpus's file names, sorted
  bool ok = false;
  std::shared_ptr<cmds::FileOpQueue> queue;
  std::unique_ptr<cmds::TestTransport> transport;

  Bench() : home(dir / "home"), corpus(dir / "corpus"), work(dir / "work") {
    fs::create_directories(home);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(v, home.c_str(), 1);
    (void)g_get_home_dir();
    (void)g_get_user_data_dir();
    ok = std::system(fmt::format("bash '{}' '{}'", VYX_CORPUS_SCRIPT, corpus.string()).c_str()) == 0 &&
         db::create_db().has_value();
    for (const auto& e : fs::directory_iterator(corpus)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    queue = std::make_shared<cmds::FileOpQueue>();
    cmds::Services services = cmds::Services::process();
    services.file_ops = queue;
    transport = std::make_unique<cmds::TestTransport>();
    transport->states().manage(std::make_shared<cmds::Services>(services));
  }

  bool has(const std::string& name) const { return std::binary_search(names.begin(), names.end(), name); }

  // The corpus afresh at `work` (hard links) with the rows of its media files; answers the
  // photos to delete: each Live Photo still, RAW file and lone JPEG.
  json::Value fresh() {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(home / "Trash", ec);
    (void)std::system(fmt::format("cp -al '{}' '{}'", corpus.string(), work.string()).c_str());
    db::clear_pooled_connections();
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    if (!c) return json::Value::array();
    (void)c->exec("BEGIN; DELETE FROM athumbs; DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums");
    (void)sqlite::execute(*c, "INSERT INTO albums (id, name, path) VALUES (1, 'corpus', ?1)", work.string());
    (void)sqlite::execute(*c, "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'work', ?1)", work.string());
    std::map<std::string, std::int64_t> ids;
    std::int64_t next = 1;
    for (const auto& n : names) {
      const std::string ext = fs::path(n).extension().string();
      if (ext == ".AAE" || ext == ".xmp") continue;
      ids[n] = next++;
    }
    json::Value files = json::Value::array();
    for (const auto& [n, id] : ids) {
      const fs::path p(n);
      const std::string stem = p.stem().string(), ext = p.extension().string();
      std::optional<std::string> subtype;
      std::optional<std::int64_t> partner;
      if (ext == ".HEIC") subtype = "live_photo", partner = ids[stem + ".MOV"];
      if (ext == ".CR2") subtype = "raw_jpeg_pair", partner = ids[stem + ".JPG"];
      (void)sqlite::execute(*c,
                            "INSERT INTO afiles (id, folder_id, name, size, media_subtype, live_photo_video_id) "
                            "VALUES (?1, 1, ?2, 1, ?3, ?4)",
                            id, n, subtype, partner);
      const bool primary = ext == ".HEIC" || ext == ".CR2" || (ext == ".JPG" && !has(stem + ".CR2"));
      if (primary) files.push_back(json::Value{{"fileId", id}, {"filePath", (work / n).string()}});
    }
    (void)c->exec("COMMIT");
    return files;
  }

  // Every path the batch deletes: the whole corpus.
  std::string all_paths() const {
    std::string out;
    for (const auto& n : names) out += " '" + (work / n).string() + "'";
    return out;
  }
};

Bench& bench() {
  static Bench b;  // made once for every benchmark of the run
  return b;
}

void batch(benchmark::State& state, bool permanently) {
  auto& b = bench();
  if (!b.ok) return state.SkipWithError("no corpus");
  std::size_t deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    json::Value files = b.fresh();
    state.ResumeTiming();
    auto a = b.transport
                 ->invoke("batch_delete_files",
                          json::Value{{"files", files}, {"permanently", permanently}, {"groupRawPairs", true}})
                 .wait(std::chrono::minutes(10));
    if (!a.ok) return state.SkipWithError(a.json.c_str());
    deleted = a.value()["deletedFileIds"].size();
  }
  state.counters["photos"] = static_cast<double>(deleted);
  state.counters["files"] = static_cast<double>(b.names.size());
}

void tool(benchmark::State& state, const char* command) {
  auto& b = bench();
  if (!b.ok) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    state.PauseTiming();
    (void)b.fresh();
    const std::string line = std::string(command) + b.all_paths();
    state.ResumeTiming();
    if (std::system(line.c_str()) != 0) return state.SkipWithError(command);
  }
  state.counters["files"] = static_cast<double>(b.names.size());
}

void BM_BatchDeleteToTrash_Ours(benchmark::State& state) { batch(state, false); }
void BM_BatchDeleteToTrash_GioTrash(benchmark::State& state) { tool(state, "gio trash"); }
void BM_BatchDeletePermanently_Ours(benchmark::State& state) { batch(state, true); }
void BM_BatchDeletePermanently_Rm(benchmark::State& state) { tool(state, "rm -f --"); }

}  // namespace

BENCHMARK(BM_BatchDeleteToTrash_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDeleteToTrash_GioTrash)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDeletePermanently_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchDeletePermanently_Rm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
