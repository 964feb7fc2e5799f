// The batch rename over a library of VYX_BENCH_PHOTOS photos (default 10,000) in 20 folders,
// made by the shared corpus script with tiny files: a quarter Live Photos (HEIC, MOV and AAE),
// a quarter RAW+JPEG pairs, every second photo with an XMP sidecar. `preview_batch_rename` of
// every photo through the command layer (the goal: under 300 ms, the user waits for it), beside
// its floors: loading the rows alone (the whole record, and the fields a rename reads), and an
// lstat of every old and every new path of the plan. The execution of the same batch is printed
// beside `mv` of the same files.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>

#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/rename_rows.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

struct Library {
  testkit::TempHome home;
  fs::path photos = home.path() / "photos";
  std::string library_id;
  std::vector<std::int64_t> primaries;  // one id a photo: the HEIC, the CR2 or the JPEG
  bool ok = false;

  Library() {
    const std::string make = fmt::format("VYX_BENCH_TINY=1 VYX_BENCH_FOLDERS=20 VYX_BENCH_PHOTOS={} bash '{}' '{}'",
                                         photo_count(), VYX_CORPUS_SCRIPT, photos.string());
    if (std::system(make.c_str()) != 0) return;
    if (!db::create_db()) return;
    library_id = *config::load_current_library_id();
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    if (!c || !c->exec("BEGIN")) return;
    (void)sqlite::execute(*c, "INSERT INTO albums (id, name, path) VALUES (1, 'photos', ?1)", photos.string());
    std::int64_t folder = 0, id = 0;
    for (const auto& dir : sorted(photos)) {
      if (!fs::is_directory(dir)) continue;
      ++folder;
      (void)sqlite::execute(*c, "INSERT INTO afolders (id, album_id, name, path) VALUES (?1, 1, ?2, ?3)", folder,
                            dir.filename().string(), dir.string());
      std::map<std::string, std::int64_t> by_name;
      for (const auto& f : sorted(dir)) {
        const std::string ext = f.extension().string();
        if (ext == ".xmp" || ext == ".AAE") continue;
        by_name[f.filename().string()] = ++id;
        (void)sqlite::execute(*c, "INSERT INTO afiles (id, folder_id, name, size) VALUES (?1, ?2, ?3, 1)", id, folder,
                              f.filename().string());
      }
      for (const auto& [name, fid] : by_name) {
        const std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
        const char* partner = ext == ".HEIC" ? ".MOV" : ext == ".CR2" ? ".JPG" : nullptr;
        if (partner) {
          (void)sqlite::execute(*c, "UPDATE afiles SET media_subtype = ?1, live_photo_video_id = ?2 WHERE id = ?3",
                                ext == ".HEIC" ? "live_photo" : "raw_jpeg_pair", by_name.at(stem + partner), fid);
          primaries.push_back(fid);
        } else if (ext == ".JPG" && !by_name.count(stem + ".CR2")) {
          primaries.push_back(fid);
        }
      }
    }
    ok = c->exec("COMMIT").has_value();
  }
  static int photo_count() {
    const char* n = std::getenv("VYX_BENCH_PHOTOS");
    return n ? std::atoi(n) : 10000;
  }
  static std::vector<fs::path> sorted(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

Library& library() {
  static Library l;  // made once for every benchmark of the run
  return l;
}

json::Value options(const std::string& name) { return json::Value{{"name", name}, {"start", 1}, {"digits", 5}}; }

void BM_PreviewThroughTheCommand(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no library");
  cmds::TestTransport t;
  const json::Value args{{"libraryId", l.library_id}, {"fileIds", l.primaries}, {"options", options("Trip")}};
  for (auto _ : state) {
    auto a = t.call("preview_batch_rename", args);
    if (!a.ok) state.SkipWithError(a.json.c_str());
  }
  state.counters["photos"] = static_cast<double>(l.primaries.size());
}

// Loads the photos' rows with `load` on every pass.
template <class Load>
void load_rows(benchmark::State& state, Load load) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no library");
  for (auto _ : state) {
    auto rows = load(l.primaries);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}

void BM_FloorLoadRows(benchmark::State& state) { load_rows(state, db::load_files_by_ids); }
// What the preview reads of them: the fields a rename plans over.
void BM_FloorLoadRenameRows(benchmark::State& state) { load_rows(state, db::load_rename_rows); }

void BM_FloorLstatOldAndNew(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no library");
  auto plan = batch_rename::check_rename_selection(l.primaries, {"Trip", 1, 5});
  if (!plan) return state.SkipWithError(plan.error().c_str());
  for (auto _ : state) {
    int present = 0;
    for (const auto& op : plan->ops) {
      struct stat st {};
      present += ::lstat(op.old_path.c_str(), &st) == 0;
      present += ::lstat(op.new_path.c_str(), &st) == 0;
    }
    benchmark::DoNotOptimize(present);
  }
  state.counters["paths"] = 2.0 * static_cast<double>(plan->ops.size());
}

// Each pass renames the whole library to the other base name: preview (not timed), execution.
void BM_ExecuteBatch(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no library");
  cmds::TestTransport t;
  int pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const json::Value o = options(pass++ % 2 ? "Home" : "Trip");
    auto preview = t.call("preview_batch_rename", {{"libraryId", l.library_id}, {"fileIds", l.primaries}, {"options", o}});
    if (!preview.ok) return state.SkipWithError(preview.json.c_str());
    state.ResumeTiming();
    // Waited for as long as it takes: the transport's usual wait is shorter than the rename of
    // a large library on a loaded machine.
    auto done = t.invoke("batch_rename_files", {{"libraryId", l.library_id},
                                                {"fileIds", l.primaries},
                                                {"options", o},
                                                {"expected", preview.value()["items"]}})
                    .wait(std::chrono::minutes(10));
    if (!done.ok) state.SkipWithError(done.json.c_str());
  }
  state.counters["photos"] = static_cast<double>(l.primaries.size());
}

// `mv` of every file of the library into a sibling folder and back (only the first way timed):
// one rename a file, as the execution does twice.
void BM_MvSameFiles(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no library");
  const fs::path aside = l.home.path() / "aside", list = l.home.path() / "files.txt";
  fs::create_directories(aside);
  const std::string there = fmt::format("xargs -0 -a '{}' mv -n -t '{}'", list.string(), aside.string());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<fs::path, fs::path>> moved;
    {
      std::ofstream out(list, std::ios::binary);
      for (const auto& e : fs::recursive_directory_iterator(l.photos))
        if (e.is_regular_file()) {
          out << e.path().string() << '\0';
          moved.emplace_back(e.path(), aside / e.path().filename());
        }
    }
    state.ResumeTiming();
    if (std::system(there.c_str()) != 0) state.SkipWithError("mv failed");
    state.PauseTiming();
    for (const auto& [from, to] : moved) fs::rename(to, from);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PreviewThroughTheCommand)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadRows)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadRenameRows)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLstatOldAndNew)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteBatch)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MvSameFiles)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
