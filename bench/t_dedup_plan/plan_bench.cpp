// The delete plans' costs beside b3sum, the reference BLAKE3 tool.
//
// Confirmation: before a confirmed plan deletes, it reads every planned copy and its kept file
// again (recheck_plan_content). 1,000 copies and their 1,000 kept files, photo-like sizes (150 to
// 650 KiB), all in the page cache, against `b3sum --num-threads 1` over the same files in one
// call. Goal: 0.8x its throughput or better (ratio = b3sum time / ours).
//
// Reported: a deleteAll preview (plan, disk checks, token) and the listing of every group with
// its members (dedup_list_groups with page size 0), over 10,000 groups of two 1 KiB files.
//
// VYX_BENCH_DEDUP_SCALE (default 1) scales the file counts down.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "t_dedup/delete_plan.hpp"
#include "t_dedup/file_hash.hpp"
#include "t_dedup/groups.hpp"
#include "t_dedup/review.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;
using Clock = std::chrono::steady_clock;

double scale() {
  const char* s = std::getenv("VYX_BENCH_DEDUP_SCALE");
  return s ? std::max(0.001, std::atof(s)) : 1.0;
}

// Writes whole 8-byte words only: 1024 bytes take 128 draws, while a size that is not a multiple
// of 8 keeps its last one to seven bytes as they were.
void fill_random(std::string& s, std::mt19937_64& gen) {
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
}

double run_b3sum(const std::vector<fs::path>& files) {
  std::vector<std::string> args{"b3sum", "--num-threads", "1"};
  for (const auto& f : files) args.push_back(f.string());
  // These pointers lead into the strings of `args`, which must therefore not grow or change until
  // the process has been spawned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so the start of the process counts towards b3sum's time.
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A process ended by a signal or with a nonzero exit code gives -1, which callers must keep out
  // of their minimum.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ConfirmationRecheck(benchmark::State& state) {
  db::test::DbEnv env;
  testkit::TempDir dir;
  if (!db::create_db()) return state.SkipWithError("no database");
  // At least one pair is made however small the scale; 0.25 gives 250 pairs, which is 500 files.
  const std::size_t pairs = std::max<std::size_t>(1, static_cast<std::size_t>(1000 * scale()));
  std::mt19937_64 gen(11);
  std::vector<fs::path> files;
  std::vector<dedup::ContentCheck> checks;
  std::vector<std::uint8_t> buffer;
  double bytes = 0;
  for (std::size_t p = 0; p < pairs; ++p) {
    // Sizes run from 153,600 to 665,599 bytes, since the remainder is at most 511,999.
    std::string content(150 * 1024 + static_cast<std::size_t>(gen() % (500 * 1024)), '\0');
    // Filled once per pair, before the inner loop, so both files of the pair hold the same bytes.
    fill_random(content, gen);
    for (int copy = 0; copy < 2; ++copy) {
      files.push_back(dir.path() / fmt::format("IMG_{:05}_{}.JPG", p, copy));
      testkit::write_file(files.back(), content);
      bytes += static_cast<double>(content.size());
      // The stored hash is right, so the recheck reads and compares, and writes nothing.
      auto h = dedup::hash_file_content(files.back(), buffer);
      // The id is taken from the list's size before the push, so the checks are numbered 1, 2, 3
      // and so on.
      checks.push_back({static_cast<std::int64_t>(checks.size() + 1), files.back().string(),
                        static_cast<std::int64_t>(content.size()), 0, h ? *h : ""});
    }
  }
  auto pooled = db::open_pooled_connection();
  if (!pooled) return state.SkipWithError("no connection");
  double ours = 1e9, reference = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto changed = dedup::recheck_plan_content(pooled->connection_mut(), checks);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // An empty list means that every file still matched. Anything else ends the benchmark, because
    // a run that found changes would have timed different work.
    if (!changed || !changed->empty()) return state.SkipWithError("the recheck found changes");
    // With manual time only these seconds are counted, so the b3sum run later in the same
    // iteration does not add to the result.
    state.SetIterationTime(seconds);
    ours = std::min(ours, seconds);
    const double b3 = run_b3sum(files);
    // Skips the -1 of a failed run, which would otherwise win the minimum.
    if (b3 > 0) reference = std::min(reference, b3);
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["ours_MBps"] = bytes / ours / 1e6;
  state.counters["b3sum_MBps"] = bytes / reference / 1e6;
  // Above 1 means ours is faster: 0.5 s against b3sum's 0.4 s gives 0.8, just the goal.
  state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_ConfirmationRecheck)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 10,000 groups of two 1 KiB files on disk with their current hashes, grouped by the rebuild.
struct GroupLibrary {
  db::test::DbEnv env;
  testkit::TempDir dir;
  // Stays false when the database, the commit or the rebuild fails; the benchmarks check it before
  // they use the library.
  bool ok = false;
  GroupLibrary() {
    if (!db::create_db()) return;
    auto c = env.raw();
    (void)c.exec("BEGIN");
    (void)sqlite::execute(c, "INSERT INTO albums (name, path) VALUES ('bench', ?1)", dir.path().string());
    (void)sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (1, 'bench', ?1)", dir.path().string());
    const std::size_t groups = std::max<std::size_t>(1, static_cast<std::size_t>(10000 * scale()));
    std::mt19937_64 gen(5);
    std::vector<std::uint8_t> buffer;
    std::string content(1024, '\0');
    for (std::size_t g = 0; g < groups; ++g) {
      // New content for each group, shared by its two copies, so that every pass yields one group
      // of two.
      fill_random(content, gen);
      for (int copy = 0; copy < 2; ++copy) {
        const std::string name = fmt::format("IMG_{:05}_{}.JPG", g, copy);
        const fs::path path = dir.path() / name;
        testkit::write_file(path, content);
        // The modification time is read back from the disk and stored in both the file row and the
        // hash row, so that the two agree with each other and with the real file.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        auto h = dedup::hash_file_content(path, buffer);
        (void)sqlite::execute(c, "INSERT INTO afiles (folder_id, name, size, file_type, modified_at) VALUES (1, ?1, ?2, 1, ?3)",
                              name, static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(st.st_mtim.tv_sec));
        (void)sqlite::execute(c, "INSERT INTO file_hashes (file_id, hash, file_size, mtime, computed_at) VALUES (?1, ?2, ?3, ?4, 1)",
                              c.last_insert_rowid(), h ? *h : "", static_cast<std::int64_t>(content.size()),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec));
      }
    }
    // The rebuild runs only after a successful commit, since && stops at the first failure.
    ok = static_cast<bool>(c.exec("COMMIT")) && static_cast<bool>(dedup::build_duplicate_groups(c, std::nullopt, std::nullopt, false));
  }
};

GroupLibrary& group_library() {
  static GroupLibrary lib;
  return lib;
}

void BM_DeleteAllPreview(benchmark::State& state) {
  auto& lib = group_library();
  if (!lib.ok) return state.SkipWithError("library not made");
  const platform::FileSteps steps;
  const fileops::DeleteRun run{{steps, {}, {}, "bench"}, false};
  dedup::DedupDeleteRequest request;
  request.delete_all = true;
  // A preview leaves the files and rows in place, so each iteration plans over the same library
  // and BM_ListAllGroups still finds it whole.
  request.preview = true;
  for (auto _ : state) {
    auto r = dedup::dedup_delete_blocking(run, request);
    if (!r || !r->preview) return state.SkipWithError("no preview");
    state.counters["items"] = static_cast<double>(r->preview->itemCount);
  }
}
BENCHMARK(BM_DeleteAllPreview)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ListAllGroups(benchmark::State& state) {
  auto& lib = group_library();
  if (!lib.ok) return state.SkipWithError("library not made");
  for (auto _ : state) {
    // Page 1 with page size 0 asks for every group at once: 10,000 at the default scale.
    auto groups = dedup::list_dedup_groups({1, 0, "count_desc", "all", false});
    if (!groups) return state.SkipWithError("no listing");
    state.counters["groups"] = static_cast<double>(groups->size());
  }
}
BENCHMARK(BM_ListAllGroups)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
