// Group moves and copies through the command layer, inside one transfer batch, beside the
// system's tools on the same files, on the shared corpus (make_corpus.sh; 1,000 photos with
// their Live Photo videos, Apple and XMP sidecars and RAW+JPEG pairs, VYX_BENCH_PHOTOS to change
// it; RAW pairs grouped):
//   - within one file system: move_file of every group beside one `mv -t`;
//   - to /dev/shm: our moves beside `cp -a` then `rm`; back from /dev/shm beside
//     `cp -a; sync; rm` (a move flushes each file before its source goes);
//   - copy_file of every group beside `cp -a`.
// Each pass is timed once over the whole corpus; putting the files and rows back is not timed.
// The counters give the time per group in each part of the operation (planning, record,
// sidecars, file steps, database, finishing).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/group_transfer.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

bool other_file_system(const fs::path& a) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat("/dev/shm", &y) == 0 && x.st_dev != y.st_dev;
}

// The library: album 1 with the folders a (id 1) and b (id 2), album 2 with the folder s (id 3)
// on /dev/shm; the corpus in a with a row per media file.
struct Library {
  testkit::TempHome home;
  testkit::TempDir shm_root{fs::path("/dev/shm")};
  fs::path a = home.path() / "lib/a", b = home.path() / "lib/b", s = shm_root.path() / "s", out = home.path() / "out";
  std::string db;
  struct Group {
    std::int64_t id;
    std::string name;
  };
  std::vector<Group> groups;
  std::size_t files = 0;
  bool ok = false;

  Library() {
    for (const auto& d : {a, b, s, out}) fs::create_directories(d);
    if (std::system(fmt::format("bash '{}' '{}'", VYX_CORPUS_SCRIPT, a.string()).c_str()) != 0) return;
    auto created = db::create_db();
    if (!created) return;
    db = *db::current_db_path();
    auto c = sqlite::Connection::open(db, db::kOpenFlags);
    if (!c) return;
    (void)c->exec("BEGIN");
    (void)sqlite::execute(*c, "INSERT INTO albums (id, name, path) VALUES (1, 'lib', ?1), (2, 'shm', ?2)",
                          a.parent_path().string(), shm_root.path().string());
    (void)sqlite::execute(*c, "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', ?1), (2, 1, 'b', ?2), (3, 2, 's', ?3)",
                          a.string(), b.string(), s.string());
    std::int64_t next = 1;
    auto row = [&](const std::string& name, const char* subtype, std::optional<std::int64_t> partner) {
      (void)sqlite::execute(*c,
                            "INSERT INTO afiles (id, folder_id, name, size, media_subtype, live_photo_video_id) "
                            "VALUES (?1, 1, ?2, 1, ?3, ?4)",
                            next, name, subtype ? std::optional<std::string>(subtype) : std::nullopt, partner);
      return next++;
    };
    for (std::size_t i = 1; fs::exists(a / fmt::format("IMG_{}.JPG", i)) || fs::exists(a / fmt::format("IMG_{}.HEIC", i)); ++i) {
      const std::string n = fmt::format("IMG_{}", i);
      if (fs::exists(a / (n + ".HEIC"))) {
        const auto video = row(n + ".MOV", nullptr, std::nullopt);
        groups.push_back({row(n + ".HEIC", "live_photo", video), n + ".HEIC"});
      } else if (fs::exists(a / (n + ".CR2"))) {
        const auto jpeg = row(n + ".JPG", nullptr, std::nullopt);
        groups.push_back({row(n + ".CR2", "raw_jpeg_pair", jpeg), n + ".CR2"});
      } else {
        groups.push_back({row(n + ".JPG", nullptr, std::nullopt), n + ".JPG"});
      }
    }
    ok = c->exec("COMMIT").has_value();
    for (const auto& e : fs::directory_iterator(a)) files += e.is_regular_file();
  }

  // Every file of `from` back into `to` and the rows with them (not timed).
  void put_back(const fs::path& from, std::int64_t from_id, const fs::path& to, std::int64_t to_id) {
    const platform::FileSteps steps;
    for (const auto& e : fs::directory_iterator(from)) (void)steps.move(e.path(), to / e.path().filename());
    auto c = sqlite::Connection::open(db, db::kOpenFlags);
    if (c) (void)c->exec(fmt::format("UPDATE afiles SET folder_id = {} WHERE folder_id = {}", to_id, from_id));
  }
  void empty(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
  }
};

Library& library() {
  static Library l;
  return l;
}

// Each group through the command layer, inside one batch.
bool run_commands(cmds::TestTransport& t, const std::string& command, const fs::path& from, std::int64_t folder_id,
                  const fs::path& to) {
  auto& l = library();
  const std::uint64_t batch = t.call("begin_file_transfer_batch").value().get<std::uint64_t>();
  bool ok = true;
  for (const auto& g : l.groups) {
    json::Value args{{"filePath", (from / g.name).string()}, {"newFolderPath", to.string()},
                     {"conflictPolicy", "keep"},             {"batchId", batch},
                     {"groupRawPairs", true}};
    if (command != "copy_file") args["fileId"] = g.id;
    if (command == "move_file") args["newFolderId"] = folder_id;
    ok = t.call(command, args).ok && ok;
  }
  t.call("end_file_transfer_batch", {{"batchId", batch}});
  return ok;
}

void breakdown(benchmark::State& state) {
  const auto& t = fileops::group_op_times();
  const double n = std::max(1, t.operations) / 1000.0;  // ms per group
  state.counters["groups"] = t.operations;
  state.counters["plan_ms"] = t.planning / n;
  state.counters["record_ms"] = t.record / n;
  state.counters["xmp_ms"] = t.sidecars / n;
  state.counters["files_ms"] = t.files / n;
  state.counters["db_ms"] = t.database / n;
  state.counters["finish_ms"] = t.finish / n;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

void BM_MoveWithin_Ours(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no corpus");
  cmds::TestTransport t;
  fileops::group_op_times() = {};
  for (auto _ : state) {
    if (!run_commands(t, "move_file", l.a, 2, l.b)) state.SkipWithError("a move failed");
    state.PauseTiming();
    breakdown(state);
    l.put_back(l.b, 2, l.a, 1);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(l.files);
}

void BM_MoveWithin_Mv(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    if (!shell(fmt::format("mv -t '{}' '{}'/*", l.b.string(), l.a.string()))) state.SkipWithError("mv failed");
    state.PauseTiming();
    l.put_back(l.b, 2, l.a, 1);
    state.ResumeTiming();
  }
}

void BM_MoveToShm_Ours(benchmark::State& state) {
  auto& l = library();
  if (!l.ok || !other_file_system(l.a)) return state.SkipWithError("no corpus or no second file system");
  cmds::TestTransport t;
  fileops::group_op_times() = {};
  for (auto _ : state) {
    if (!run_commands(t, "move_file", l.a, 3, l.s)) state.SkipWithError("a move failed");
    state.PauseTiming();
    breakdown(state);
    l.put_back(l.s, 3, l.a, 1);
    state.ResumeTiming();
  }
}

void BM_MoveToShm_CpRm(benchmark::State& state) {
  auto& l = library();
  if (!l.ok || !other_file_system(l.a)) return state.SkipWithError("no corpus or no second file system");
  for (auto _ : state) {
    if (!shell(fmt::format("cp -a '{0}'/* '{1}'/ && rm '{0}'/*", l.a.string(), l.s.string())))
      state.SkipWithError("cp or rm failed");
    state.PauseTiming();
    l.put_back(l.s, 3, l.a, 1);
    state.ResumeTiming();
  }
}

void BM_MoveFromShm_Ours(benchmark::State& state) {
  auto& l = library();
  if (!l.ok || !other_file_system(l.a)) return state.SkipWithError("no corpus or no second file system");
  cmds::TestTransport t;
  fileops::group_op_times() = {};
  for (auto _ : state) {
    state.PauseTiming();
    l.put_back(l.a, 1, l.s, 3);
    state.ResumeTiming();
    if (!run_commands(t, "move_file", l.s, 1, l.a)) state.SkipWithError("a move failed");
    state.PauseTiming();
    breakdown(state);
    state.ResumeTiming();
  }
}

void BM_MoveFromShm_CpSyncRm(benchmark::State& state) {
  auto& l = library();
  if (!l.ok || !other_file_system(l.a)) return state.SkipWithError("no corpus or no second file system");
  for (auto _ : state) {
    state.PauseTiming();
    l.put_back(l.a, 1, l.s, 3);
    state.ResumeTiming();
    if (!shell(fmt::format("cp -a '{0}'/* '{1}'/ && sync && rm '{0}'/*", l.s.string(), l.a.string())))
      state.SkipWithError("cp, sync or rm failed");
    state.PauseTiming();
    auto c = sqlite::Connection::open(l.db, db::kOpenFlags);
    if (c) (void)c->exec("UPDATE afiles SET folder_id = 1 WHERE folder_id = 3");
    state.ResumeTiming();
  }
}

void BM_Copy_Ours(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no corpus");
  cmds::TestTransport t;
  fileops::group_op_times() = {};
  for (auto _ : state) {
    if (!run_commands(t, "copy_file", l.a, 0, l.out)) state.SkipWithError("a copy failed");
    state.PauseTiming();
    breakdown(state);
    l.empty(l.out);
    state.ResumeTiming();
  }
}

void BM_Copy_Cp(benchmark::State& state) {
  auto& l = library();
  if (!l.ok) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    if (!shell(fmt::format("cp -a '{}'/* '{}'/", l.a.string(), l.out.string()))) state.SkipWithError("cp failed");
    state.PauseTiming();
    l.empty(l.out);
    state.ResumeTiming();
  }
}

// The program writes a line per file moved to standard error; the terminal's cost is not ours.
struct QuietStderr {
  QuietStderr() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2), ::close(null);
  }
} quiet;

BENCHMARK(BM_MoveWithin_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveWithin_Mv)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveToShm_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveToShm_CpRm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFromShm_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFromShm_CpSyncRm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_Cp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
