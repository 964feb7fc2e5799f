// The folder operations through the command layer beside the system's tools, on a tree of the
// shared corpus (make_corpus.sh) spread over 100 folders: about 10,000 files (VYX_BENCH_PHOTOS
// photos, 4,445 by default; a few bytes each unless VYX_BENCH_TINY=0 asks for photos near 1 MB,
// some 10 GB). Printed side by side:
//   copy_folder of the tree into the album      beside  cp -a of the same tree (goal: at most 1.2x)
//   move_folder of the tree to /dev/shm         beside  cp -a then rm -r
//   delete_folder (prepare and delete) to trash beside  gio trash of the folder
// The trash is the home trash of the tree's file system: HOME and XDG_DATA_HOME point beside the
// tree before GLib's first look at them. Each pass works on a fresh hard-linked copy of the tree
// with its folder rows; making it and emptying the trash are not timed.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <cstdlib>
#include <fmt/format.h>

#include "core/json.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/config_store.hpp"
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
  fs::path home, corpus, album, tree, dest, shm;
  std::size_t files = 0;
  bool ok = false;
  std::shared_ptr<cmds::FileOpQueue> queue;
  std::unique_ptr<cmds::TestTransport> transport;
  std::string library;

  Bench() : home(dir / "home"), corpus(dir / "corpus"), album(dir / "album"), tree(album / "Trip"), dest(album / "dest") {
    fs::create_directories(home);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(v, home.c_str(), 1);
    (void)g_get_home_dir();
    (void)g_get_user_data_dir();
    const char* photos = std::getenv("VYX_BENCH_PHOTOS");
    const char* tiny = std::getenv("VYX_BENCH_TINY");
    ok = std::system(fmt::format("VYX_BENCH_PHOTOS={} VYX_BENCH_TINY={} VYX_BENCH_FOLDERS=100 bash '{}' '{}'",
                                 photos ? photos : "4445", tiny ? tiny : "1", VYX_CORPUS_SCRIPT, corpus.string())
                         .c_str()) == 0 &&
         db::create_db().has_value();
    fs::remove(corpus / ".master.jpg");
    for (auto it = fs::recursive_directory_iterator(corpus); it != fs::recursive_directory_iterator(); ++it)
      files += it->is_regular_file();
    char tmpl[] = "/dev/shm/vyx-folder-bench-XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(tmpl)) shm = tmpl;
    library = config::load_current_library_id().value_or("");
    queue = std::make_shared<cmds::FileOpQueue>();
    cmds::Services services = cmds::Services::process();
    services.file_ops = queue;
    transport = std::make_unique<cmds::TestTransport>();
    transport->states().manage(std::make_shared<cmds::Services>(services));
  }
  ~Bench() {
    std::error_code ec;
    if (!shm.empty()) fs::remove_all(shm, ec);
  }

  // The album afresh: the tree (hard links of the corpus) with a row for it and each subfolder.
  void fresh() {
    std::error_code ec;
    fs::remove_all(album, ec);
    fs::remove_all(home / "Trash", ec);
    if (!shm.empty()) {
      fs::remove_all(shm, ec);
      fs::create_directories(shm);
    }
    fs::create_directories(dest);
    (void)std::system(fmt::format("cp -al '{}' '{}'", corpus.string(), tree.string()).c_str());
    db::clear_pooled_connections();
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    if (!c) return;
    (void)c->exec("BEGIN; DELETE FROM athumbs; DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums");
    (void)sqlite::execute(*c, "INSERT INTO albums (id, name, path) VALUES (1, 'album', ?1)", album.string());
    auto row = [&](const fs::path& p) {
      (void)sqlite::execute(*c, "INSERT INTO afolders (album_id, name, path) VALUES (1, ?1, ?2)", p.filename().string(),
                            p.string());
    };
    row(album);
    row(dest);
    row(tree);
    for (const auto& e : fs::directory_iterator(tree))
      if (e.is_directory()) row(e.path());
    (void)c->exec("COMMIT");
  }

  json::Value call(const char* command, json::Value args) {
    auto a = transport->invoke(command, std::move(args)).wait(std::chrono::minutes(10));
    if (!a.ok) throw std::runtime_error(a.json);
    return a.value();
  }
};

Bench& bench() {
  static Bench b;  // made once for every benchmark of the run
  return b;
}

template <class F>
void timed(benchmark::State& state, F pass) {
  auto& b = bench();
  if (!b.ok) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    state.PauseTiming();
    b.fresh();
    state.ResumeTiming();
    try {
      pass(b);
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
  }
  state.counters["files"] = static_cast<double>(b.files);
}

void shell(const std::string& line) {
  if (std::system(line.c_str()) != 0) throw std::runtime_error(line);
}

void BM_CopyFolder_Ours(benchmark::State& state) {
  timed(state, [](Bench& b) {
    b.call("copy_folder", json::Value{{"folderPath", b.tree.string()}, {"newFolderPath", b.dest.string()},
                                      {"newAlbumId", 1}, {"conflictPolicy", "keep"}});
  });
}
void BM_CopyFolder_CpA(benchmark::State& state) {
  timed(state, [](Bench& b) { shell(fmt::format("cp -a '{}' '{}/'", b.tree.string(), b.dest.string())); });
}
void BM_MoveFolderToShm_Ours(benchmark::State& state) {
  if (bench().shm.empty()) return state.SkipWithError("no /dev/shm");
  timed(state, [](Bench& b) {
    b.call("move_folder", json::Value{{"folderPath", b.tree.string()}, {"newAlbumId", 1},
                                      {"newFolderPath", b.shm.string()}, {"conflictPolicy", "keep"}});
  });
}
void BM_MoveFolderToShm_CpRm(benchmark::State& state) {
  if (bench().shm.empty()) return state.SkipWithError("no /dev/shm");
  timed(state, [](Bench& b) {
    shell(fmt::format("cp -a '{0}' '{1}/' && rm -r '{0}'", b.tree.string(), b.shm.string()));
  });
}
void BM_DeleteFolderToTrash_Ours(benchmark::State& state) {
  timed(state, [](Bench& b) {
    const json::Value token =
        b.call("prepare_folder_delete", json::Value{{"folderPath", b.tree.string()}, {"libraryId", b.library}});
    const json::Value result = b.call("delete_folder", json::Value{{"folderPath", b.tree.string()},
                                                                  {"libraryId", b.library}, {"expectedIdentity", token}});
    if (!result["error"].is_null()) throw std::runtime_error(result["error"].get<std::string>());
  });
}
void BM_DeleteFolderToTrash_GioTrash(benchmark::State& state) {
  timed(state, [](Bench& b) { shell(fmt::format("gio trash '{}'", b.tree.string())); });
}

}  // namespace

BENCHMARK(BM_CopyFolder_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFolder_CpA)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFolderToShm_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFolderToShm_CpRm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteFolderToTrash_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteFolderToTrash_GioTrash)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
