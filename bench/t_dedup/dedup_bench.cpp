// The duplicate scan beside b3sum, the reference BLAKE3 tool, over the same files, all of them in
// the page cache (each set is read once before it is timed).
//
// Hashing: per size class (4 KiB, 64 KiB, 1 MiB, 16 MiB, 256 MiB; 10,000 files or 1 GiB,
// whichever is fewer files) our hashing function on one thread against `b3sum --num-threads 1`
// over the same files in one call. Goal: 0.9x its bytes per second or better in every class.
//
// Scan: 10,000 photo-like files (about 4 GiB, every size shared by two files, half of the pairs
// copies) from the start of a scan to "finished", the hash writes and the group rebuild
// included, against `b3sum --num-threads 1` over the same list: the scan hashes on its own
// thread. Goal: 0.8x or better. Then the rescan of the unchanged library (no file opened) and
// the rebuild alone.
//
// Ours and b3sum run in turn, round after round, and the best round of each is reported beside
// their ratio (b3sum time / ours): on a shared machine the load moves between rounds.
//
// VYX_BENCH_DEDUP_SCALE (default 1) scales the file counts down, e.g. 0.25 on a small machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "t_dedup/file_hash.hpp"
#include "t_dedup/groups.hpp"
#include "t_dedup/scan.hpp"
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

void fill_random(std::string& s, std::mt19937_64& gen) {
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
}

// Reads every file once, so that the timed passes find them in memory.
void warm(const std::vector<fs::path>& files) {
  std::vector<std::uint8_t> buffer;
  for (const auto& f : files) (void)dedup::hash_file_content(f, buffer);
}

// `b3sum --num-threads 1` over every file in one call; its seconds, or -1 when it failed.
double run_b3sum(const std::vector<fs::path>& files) {
  std::vector<std::string> args{"b3sum", "--num-threads", "1"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One size class: the files, then rounds of our hashing and of b3sum over them in turn, so that
// both see the same machine; the best round of each is reported (the machine is shared).
void BM_HashClass(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t by_count = static_cast<std::size_t>(10000 * scale());
  const std::size_t by_bytes = static_cast<std::size_t>((std::size_t{1} << 30) * scale() / size);
  const std::size_t count = std::max<std::size_t>(1, std::min(by_count, std::max<std::size_t>(by_bytes, 1)));
  testkit::TempDir dir;
  std::vector<fs::path> files;
  std::mt19937_64 gen(size);
  std::string content(size, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    fill_random(content, gen);
    files.push_back(dir / fmt::format("f{:05}", i));
    testkit::write_file(files.back(), content);
  }
  warm(files);
  std::vector<std::uint8_t> buffer;
  double ours = 1e9, reference = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& f : files) benchmark::DoNotOptimize(dedup::hash_file_content(f, buffer));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ours = std::min(ours, seconds);
    const double b3 = run_b3sum(files);
    if (b3 > 0) reference = std::min(reference, b3);
  }
  const double bytes = static_cast<double>(count * size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
  state.counters["files"] = static_cast<double>(count);
  state.counters["ours_MBps"] = bytes / ours / 1e6;
  state.counters["b3sum_MBps"] = bytes / reference / 1e6;
  state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_HashClass)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A library of photo-like files: 150 KiB to 650 KiB, two files of each size.
struct ScanLibrary {
  db::test::DbEnv env;
  testkit::TempDir dir;
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  bool ok = false;

  ScanLibrary() {
    if (!db::create_db()) return;
    auto c = env.raw();
    (void)c.exec("BEGIN");
    (void)sqlite::execute(c, "INSERT INTO albums (name, path) VALUES ('bench', ?1)", dir.path().string());
    (void)sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (1, 'bench', ?1)", dir.path().string());
    const std::size_t pairs = static_cast<std::size_t>(5000 * scale());
    std::mt19937_64 gen(7);
    for (std::size_t p = 0; p < pairs; ++p) {
      std::string content(150 * 1024 + static_cast<std::size_t>(gen() % (500 * 1024)), '\0');
      fill_random(content, gen);
      for (int copy = 0; copy < 2; ++copy) {
        if (copy == 1 && p % 2 == 1) fill_random(content, gen);  // half of the pairs are strangers
        const std::string name = fmt::format("IMG_{:05}_{}.JPG", p, copy);
        files.push_back(dir / name);
        testkit::write_file(files.back(), content);
        bytes += content.size();
        (void)sqlite::execute(c, "INSERT INTO afiles (folder_id, name, size, file_type, modified_at, created_at) "
                                 "VALUES (1, ?1, ?2, 1, 1700000000, ?3)",
                              name, static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(p));
      }
    }
    ok = static_cast<bool>(c.exec("COMMIT"));
    warm(files);
  }

  // From the start to the last event; answers the seconds and the files opened.
  std::pair<double, std::size_t> scan() {
    dedup::DedupState state;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<std::size_t> opened = 0;
    dedup::ScanOptions options;
    options.before_open = [&](const std::string&) { ++opened; };
    const auto start = Clock::now();
    auto started = dedup::start_dedup_scan(state, {}, [&](const dedup::DedupScanStatus& s) {
      if (s.isScanning) return;
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    }, options);
    if (!started) return {-1, 0};
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lock.unlock();
    state.thread.join();
    return {seconds, opened.load()};
  }
};

ScanLibrary& scan_library() {
  static ScanLibrary lib;
  return lib;
}

void BM_Scan(benchmark::State& state) {
  auto& lib = scan_library();
  if (!lib.ok) return state.SkipWithError("library not made");
  double ours = 1e9, reference = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.env.raw().exec("DELETE FROM file_hashes");
    state.ResumeTiming();
    auto [seconds, opened] = lib.scan();
    state.SetIterationTime(seconds);
    state.counters["opened"] = static_cast<double>(opened);
    ours = std::min(ours, seconds);
    const double b3 = run_b3sum(lib.files);
    if (b3 > 0) reference = std::min(reference, b3);
  }
  const double bytes = static_cast<double>(lib.bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lib.bytes));
  state.counters["files"] = static_cast<double>(lib.files.size());
  state.counters["ours_MBps"] = bytes / ours / 1e6;
  state.counters["b3sum_MBps"] = bytes / reference / 1e6;
  state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_Scan)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
  auto& lib = scan_library();
  if (!lib.ok) return state.SkipWithError("library not made");
  lib.scan();  // the cache filled
  for (auto _ : state) {
    auto [seconds, opened] = lib.scan();
    state.SetIterationTime(seconds);
    state.counters["opened"] = static_cast<double>(opened);
  }
}
BENCHMARK(BM_Rescan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Rebuild(benchmark::State& state) {
  auto& lib = scan_library();
  if (!lib.ok) return state.SkipWithError("library not made");
  auto c = db::open_pooled_connection();
  if (!c) return state.SkipWithError(c.error().c_str());
  // The hashes of a scan, when the benchmarks before did not leave them.
  if (sqlite::query_value<std::int64_t>(**c, "SELECT COUNT(*) FROM file_hashes").value_or(0) == 0) lib.scan();
  for (auto _ : state) {
    auto built = dedup::build_duplicate_groups(c->connection_mut(), std::nullopt, std::nullopt, false);
    if (!built) return state.SkipWithError(built.error().c_str());
  }
  state.counters["groups"] =
      static_cast<double>(sqlite::query_value<std::int64_t>(**c, "SELECT COUNT(*) FROM duplicate_groups").value_or(-1));
}
BENCHMARK(BM_Rebuild)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
