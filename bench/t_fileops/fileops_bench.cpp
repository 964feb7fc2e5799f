// The file steps beside the system's tools, on the shared corpus (make_corpus.sh; 1,000 photos
// near 1 MB, VYX_BENCH_PHOTOS to change it): a copy of every file to a new name beside
// `cp --preserve=mode,timestamps`, a move of every file to another file system (/dev/shm)
// beside `mv`, and the cost of an operation's record beside the bare no-replace rename it
// guards. Each pass works on the whole corpus; the way back of a move is not timed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

struct Corpus {
  testkit::TempDir dir;
  fs::path photos;
  std::vector<fs::path> files;
  bool ok = false;
  Corpus() : photos(dir / "corpus") {
    ok = std::system(fmt::format("bash '{}' '{}'", VYX_CORPUS_SCRIPT, photos.string()).c_str()) == 0;
    for (const auto& e : fs::directory_iterator(photos)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  }
};

Corpus& corpus() {
  static Corpus c;  // made once for every benchmark of the run
  return c;
}

void fresh(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

void BM_CopyToNewFile_Ours(benchmark::State& state) {
  auto& c = corpus();
  if (!c.ok) return state.SkipWithError("no corpus");
  const fs::path out = c.dir / "copy";
  const platform::FileSteps steps;
  for (auto _ : state) {
    state.PauseTiming();
    fresh(out);
    state.ResumeTiming();
    for (const auto& f : c.files)
      if (!steps.copy_new(f, out / f.filename())) state.SkipWithError("copy failed");
  }
  state.counters["files"] = static_cast<double>(c.files.size());
}

void BM_CopyToNewFile_Cp(benchmark::State& state) {
  auto& c = corpus();
  if (!c.ok) return state.SkipWithError("no corpus");
  const fs::path out = c.dir / "copy";
  const std::string command = fmt::format("cp --preserve=mode,timestamps '{}'/* '{}'/", c.photos.string(), out.string());
  for (auto _ : state) {
    state.PauseTiming();
    fresh(out);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.counters["files"] = static_cast<double>(c.files.size());
}

bool other_file_system(const fs::path& a) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat("/dev/shm", &y) == 0 && x.st_dev != y.st_dev;
}

void move_back(const fs::path& from, const fs::path& to) {
  const platform::FileSteps steps;
  for (const auto& e : fs::directory_iterator(from)) (void)steps.move(e.path(), to / e.path().filename());
}

void BM_MoveToOtherFileSystem_Ours(benchmark::State& state) {
  auto& c = corpus();
  if (!c.ok || !other_file_system(c.photos)) return state.SkipWithError("no corpus or no second file system");
  testkit::TempDir shm(fs::path("/dev/shm"));
  const platform::FileSteps steps;
  for (auto _ : state) {
    for (const auto& f : c.files)
      if (!steps.move(f, shm / f.filename().string())) state.SkipWithError("move failed");
    state.PauseTiming();
    move_back(shm.path(), c.photos);
    state.ResumeTiming();
  }
}

void BM_MoveToOtherFileSystem_Mv(benchmark::State& state) {
  auto& c = corpus();
  if (!c.ok || !other_file_system(c.photos)) return state.SkipWithError("no corpus or no second file system");
  testkit::TempDir shm(fs::path("/dev/shm"));
  const std::string command = fmt::format("mv -n '{}'/* '{}'/", c.photos.string(), shm.path().string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("mv failed");
    state.PauseTiming();
    move_back(shm.path(), c.photos);
    state.ResumeTiming();
  }
}

// One operation's record (written before its first step, removed at its end) beside the one
// rename it guards.
void BM_RecordPerOperation(benchmark::State& state) {
  testkit::TempDir dir;
  fileops::OpRecord rec;
  rec.kind = "move_files";
  rec.library_id = "bench";
  rec.steps.push_back({fileops::RecordedStep::Op::move, dir / "a/IMG_1.JPG", dir / "b/IMG_1.JPG",
                       dir / "b/.vyx-move-1", dir / "b/.vyx-backup-1", {1, 2, 1'000'000, 3}});
  rec.rows.push_back({1, {1, "IMG_1.JPG"}, {2, "IMG_1.JPG"}});
  for (auto _ : state) {
    auto record = fileops::OperationRecord::begin(dir.path(), rec);
    if (!record) state.SkipWithError("record failed");
  }
}

void BM_BareNoReplaceRename(benchmark::State& state) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a", "x");
  bool there = false;
  for (auto _ : state) {
    if (platform::rename_noreplace(dir / (there ? "b" : "a"), dir / (there ? "a" : "b")) != 0)
      state.SkipWithError("rename failed");
    there = !there;
  }
}

BENCHMARK(BM_CopyToNewFile_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToNewFile_Cp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveToOtherFileSystem_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveToOtherFileSystem_Mv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordPerOperation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareNoReplaceRename)->Unit(benchmark::kMicrosecond);

}  // namespace
