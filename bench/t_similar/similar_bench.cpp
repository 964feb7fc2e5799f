// The similar-image scan on a generated library (bench/t_sqlite_query's generator) whose image
// and RAW files carry 512-value embeddings: one group of 2 to 6 close vectors per ten files,
// the rest spread out. In one run:
//   - raw_hnsw, plain hnswlib with the scan's parameters and threads: build, then k = 64 for
//     every vector;
//   - the whole scan (load, index, matching, merge, write), each phase's share from its events;
//   - brute force: every pair's exact similarity at the threshold, in blocks, against the pairs
//     the index found and against the groups the scan stored.
//
//   bench_t_similar [FILES]      (default 100000; the library is made once under $VYX_BENCH_DIR)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "library_generator.hpp"
#include "t_similar/groups.hpp"
#include "t_similar/scan.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/sqlite.hpp"

namespace {

using namespace vyx;
using Clock = std::chrono::steady_clock;

// Must stay a multiple of the 16 lanes in brute_force, whose quick dot leaves out any remainder.
constexpr int kDimension = 512;
// The scan, the separate index pass and the brute force all use this one value; their pairs and
// groups can be compared only because of that.
constexpr float kThreshold = 0.93f;  // the interface's default grouping threshold

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that never falls, so
// the moment of the call decides which work it covers.
long peak_mib(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss / 1024;
}

// Scales v to length 1 in place, summing in double to limit rounding. The vector must not be all
// zeros, as the length is a divisor.
void unit(std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  for (auto& x : v) x = float(x / std::sqrt(s));
}

// The planted embeddings: groups of 2 … 6 members at inner products about 0.96 around a random
// centre (one group per ten files), the other images random directions. Stored unnormalised
// (a random length each), as a model's raw output would be.
Status plant_embeddings(const std::string& path, std::int64_t files) {
  auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!opened) return fail(opened.error().text);
  sqlite::Connection& c = *opened;
  VYX_TRY_STATUS(c.exec("PRAGMA synchronous = OFF; BEGIN"));
  VYX_TRY(sqlite::Statement ids, c.prepare("SELECT id FROM afiles WHERE file_type IN (1, 3)"));
  // The ids are read to the end before any update, so the query is finished when its table starts
  // to change, and the whole list can be shuffled.
  std::vector<std::int64_t> images;
  while (true) {
    VYX_TRY(bool more, ids.step());
    if (!more) break;
    images.push_back(*ids.row().get<std::int64_t>(0));
  }
  // The fixed seed makes the planted vectors repeatable for the same list of ids.
  std::mt19937_64 rng(20251218);
  // After the shuffle, the members of a group are scattered over the id range instead of being
  // neighbours.
  std::shuffle(images.begin(), images.end(), rng);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> length(0.5f, 2.0f);
  VYX_TRY(sqlite::Statement write, c.prepare("UPDATE afiles SET embeds = ?1 WHERE id = ?2"));
  std::vector<float> centre(kDimension), noise(kDimension), v(kDimension);
  // One buffer of 512 × 4 = 2048 bytes, filled anew for each row.
  sqlite::Blob blob(v.size() * 4);
  const auto store = [&](std::int64_t id) -> Status {
    // A change of length leaves the cosine between two vectors as it was, so the planted
    // similarities survive it.
    const float scale = length(rng);
    for (auto& x : v) x *= scale;
    std::memcpy(blob.data(), v.data(), blob.size());  // the build's targets are little-endian
    VYX_TRY_STATUS(write.bind_all(blob, id));
    VYX_TRY_STATUS(write.run());
    // The statement has to be reset before it can take the next row's values.
    write.reset();
    return ok();
  };
  std::size_t next = 0;
  // For 100,000 files this gives 10,000 groups of 4 members on average, about 40,000 images. The
  // loops also stop when the images run out, so the last group may be cut short.
  const std::int64_t groups = files / 10;
  for (std::int64_t g = 0; g < groups && next < images.size(); ++g) {
    for (auto& x : centre) x = normal(rng);
    unit(centre);
    // The remainder is 0 to 4, so the size is 2 to 6.
    const std::size_t size = 2 + rng() % 5;
    for (std::size_t m = 0; m < size && next < images.size(); ++m) {
      for (auto& x : noise) x = normal(rng);
      unit(noise);
      // The squared weights add up to 1, so v has a length near 1. Two members share only the
      // centre part, worth 0.96; the noise parts add little, because random directions in 512
      // dimensions are nearly perpendicular. Their cosine thus lies near 0.96, above the threshold
      // of 0.93.
      for (int d = 0; d < kDimension; ++d) v[d] = std::sqrt(0.96f) * centre[d] + std::sqrt(0.04f) * noise[d];
      VYX_TRY_STATUS(store(images[next++]));
    }
  }
  // The remaining images get independent directions, with cosines near 0 to one another and to the
  // groups.
  for (; next < images.size(); ++next) {
    for (auto& x : v) x = normal(rng);
    VYX_TRY_STATUS(store(images[next]));
  }
  // Reached only when every update went through; an earlier return leaves the transaction
  // uncommitted.
  return c.exec("COMMIT");
}

// The two lists run in parallel: ids[i] owns vectors[i]. Pair keys and merged sets name vectors by
// this position, and ids turns it back into a file id.
struct Stored {
  std::vector<std::int64_t> ids;
  std::vector<std::vector<float>> vectors;
};

Result<Stored> read_embeddings(const std::string& path) {
  auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!opened) return fail(opened.error().text);
  // Sorting by id fixes each vector's position, which later steps use as its name.
  VYX_TRY(sqlite::Statement st, opened->prepare("SELECT id, embeds FROM afiles WHERE file_type IN (1, 3) AND "
                                                "embeds IS NOT NULL ORDER BY id"));
  Stored out;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    VYX_TRY(auto blob, st.row().get<sqlite::Blob>(1));
    // The element count comes from the blob itself, four bytes to a float, and is not checked
    // against kDimension.
    std::vector<float> v(blob.size() / 4);
    std::memcpy(v.data(), blob.data(), v.size() * 4);
    out.ids.push_back(*st.row().get<std::int64_t>(0));
    out.vectors.push_back(std::move(v));
  }
  return out;
}

// The stored groups as sets of file ids.
Result<std::set<std::set<std::int64_t>>> stored_groups(const std::string& path) {
  auto opened = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
  if (!opened) return fail(opened.error().text);
  VYX_TRY(sqlite::Statement st, opened->prepare("SELECT group_id, file_id FROM similarity_group_items"));
  std::map<std::int64_t, std::set<std::int64_t>> by_group;
  while (true) {
    VYX_TRY(bool more, st.step());
    if (!more) break;
    by_group[*st.row().get<std::int64_t>(0)].insert(*st.row().get<std::int64_t>(1));
  }
  std::set<std::set<std::int64_t>> out;
  // The group ids are dropped here, so groups compare by their members alone. Two stored groups
  // with the same members would count as one.
  for (auto& [g, members] : by_group) out.insert(std::move(members));
  return out;
}

// Every pair at the threshold by its exact similarity. A quick dot of the unit copies (summed in
// lanes, so the compiler vectorises it) sorts out the pairs far below; the rest are decided by
// the scan's own exact cosine of the raw vectors.
similar::PairScores brute_force(const std::vector<std::vector<float>>& raw, unsigned threads) {
  // Needs at least one vector, and all of them as long as the first; run() returns early when
  // there are none.
  const std::size_t n = raw.size(), dim = raw[0].size();
  std::vector<float> u(n * dim);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (float x : raw[i]) s += double(x) * x;
    // An all-zero vector stays zero, so its quick dot is 0 and it never reaches the exact check.
    const float scale = s > 0 ? float(1 / std::sqrt(s)) : 0.0f;
    for (std::size_t k = 0; k < dim; ++k) u[i * dim + k] = raw[i][k] * scale;
  }
  constexpr std::size_t kBlock = 256, kLanes = 16;
  // Each thread writes to a map of its own, so recording a pair needs no lock.
  std::vector<similar::PairScores> found(threads);
  std::atomic<std::size_t> next{0};
  auto work = [&](unsigned t) {
    // Threads claim 256 rows at a time. Row 0 is compared with n - 1 others and the last row with
    // none, so claiming on demand evens out the work better than fixed shares would.
    for (std::size_t b; (b = next.fetch_add(kBlock)) < n;) {
      for (std::size_t i = b; i < std::min(n, b + kBlock); ++i) {
        const float* a = &u[i * dim];
        // Starting at i + 1 visits each pair once and never compares a vector with itself.
        for (std::size_t j = i + 1; j < n; ++j) {
          const float* c = &u[j * dim];
          float lane[kLanes] = {};
          for (std::size_t k = 0; k + kLanes <= dim; k += kLanes)
            for (std::size_t l = 0; l < kLanes; ++l) lane[l] += a[k + l] * c[k + l];
          float dot = 0;
          for (float x : lane) dot += x;
          // The margin of 0.001 allows for rounding in the float sum: a quick dot of 0.9295 still
          // goes to the exact check, one of 0.9285 is dropped.
          if (dot < kThreshold - 1e-3f) continue;
          const float exact = similar::exact_cosine(raw[i], raw[j]);
          if (kThreshold <= exact)
            found[t][similar::pair_key(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j))] = exact;
        }
      }
    }
  };
  {
    // The calling thread works as number 0. Leaving this scope joins the others, which must happen
    // before their maps are read below.
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
  }
  similar::PairScores all;
  // No pair can be in two parts, since each row i is claimed by one thread only.
  for (auto& part : found) all.merge(part);
  return all;
}

int run(std::int64_t files) {
  // hardware_concurrency may return 0 when the count is unknown; one thread is used then.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  auto library = bench::open_generated_library_variant(
      files, "planted-e512", [files](const std::string& path) { return plant_embeddings(path, files); });
  if (!library) {
    fmt::print(stderr, "library: {}\n", library.error().text());
    return 1;
  }
  auto stored = read_embeddings(library->db_path);
  if (!stored || stored->vectors.empty()) {
    fmt::print(stderr, "embeddings: {}\n", stored ? "none" : stored.error().text());
    return 1;
  }
  const std::size_t n = stored->vectors.size();

  // raw_hnsw reads the same vectors from a file of its own.
  const std::string vectors_file = fmt::format("{}.vectors", library->db_path);
  {
    std::FILE* f = std::fopen(vectors_file.c_str(), "wb");
    // The layout raw_hnsw expects: count and dimension as two u32, then the floats of all vectors
    // in order.
    const std::uint32_t head[2] = {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(kDimension)};
    std::fwrite(head, sizeof head, 1, f);
    for (const auto& v : stored->vectors) std::fwrite(v.data(), sizeof(float), v.size(), f);
    // Closing writes out what is still buffered, so it must come before the other program opens
    // the file.
    std::fclose(f);
  }
  const auto r0 = Clock::now();
  std::FILE* raw = popen(fmt::format("{} {} {}", VYX_RAW_HNSW, vectors_file, threads).c_str(), "r");
  char line[256] = {};
  const bool raw_ok = raw && std::fgets(line, sizeof line, raw);
  // pclose waits for the process to end. Only then does raw_total cover its whole run, and only
  // then does RUSAGE_CHILDREN include its memory.
  if (raw) pclose(raw);
  const double raw_total = seconds(r0, Clock::now());
  double raw_build = 0, raw_query = 0;
  char raw_kernel[32] = {};
  // Only the first three values are read; the answer count that raw_hnsw prints after them is left
  // alone. The width of 31 leaves room for the closing zero.
  if (!raw_ok || std::sscanf(line, "%lf %lf %31s", &raw_build, &raw_query, raw_kernel) != 3) {
    fmt::print(stderr, "raw_hnsw gave no figures\n");
    return 1;
  }
  std::filesystem::remove(vectors_file);
  const long raw_peak = peak_mib(RUSAGE_CHILDREN);

  // The scan, on this thread, timed by its own events.
  similar::SimilarScanRequest request;
  request.scope_key = "bench";
  request.scope.params = db::QueryParams{};
  request.threshold = kThreshold;
  similar::ScanParts<similar::SimilarScanStatus> parts;
  // The scan is called directly here, so the running flag and the first status are set by hand
  // beforehand.
  parts.running->store(true);
  parts.status->value = similar::SimilarScanStatus{"running", "preparing", "bench", 0, 0, 0, true};
  Clock::time_point loaded{}, first_match{}, matched{}, merged{};
  const auto s0 = Clock::now();
  similar::SimilarScanHooks hooks;
  // Called just before the groups are written, so this moment ends the merge phase and begins the
  // write phase.
  hooks.before_write = [&] { merged = Clock::now(); };
  std::uint64_t total = 0;
  similar::run_similarity_scan(
      request, parts, db::current_db_path(),
      [&](const similar::SimilarScanStatus& s) {
        const auto now = Clock::now();
        // Each such event overwrites the last, so loaded ends up at the final report of the
        // preparing phase.
        if (s.phase == "preparing" && s.isScanning) loaded = now, total = s.total;
        if (s.phase == "finding_matches") {
          // A count of 0 marks the start of matching, while matched moves on with every event and
          // ends at the last one.
          if (s.current == 0) first_match = now;
          matched = now;
        }
      },
      hooks);
  const auto s1 = Clock::now();
  // Read before the index pass and the brute force, so their memory is not counted. The embeddings
  // loaded above are.
  const long scan_peak = peak_mib(RUSAGE_SELF);
  if (parts.status->value.state != "finished") {
    fmt::print(stderr, "the scan ended {}\n", parts.status->value.state);
    return 1;
  }
  const double scan_total = seconds(s0, s1);
  // The comparison uses only build and query time; starting the process and reading its file
  // appear in raw_total alone. A scan of 26 s against 20 s of raw work gives 1.30 x.
  const double raw_work = raw_build + raw_query;

  fmt::print("similar scan, {} files, {} embeddings of {} (the scan took {}), threshold {}, {} threads\n", files, n,
             kDimension, total, kThreshold, threads);
  fmt::print("hnswlib kernel: scan {}, raw_hnsw {}\n", similar::hnsw_kernel_name(), raw_kernel);
  fmt::print("{:<34}{:>10}\n", "", "seconds");
  fmt::print("{:<34}{:>10.2f}\n", "raw hnswlib build", raw_build);
  fmt::print("{:<34}{:>10.2f}\n", "raw hnswlib k=64 queries", raw_query);
  fmt::print("{:<34}{:>10.2f}   (process {:.2f})\n", "raw hnswlib build + queries", raw_work, raw_total);
  fmt::print("{:<34}{:>10.2f}   {:.2f} x raw (goal <= 1.3 x)\n", "whole scan", scan_total, scan_total / raw_work);
  const auto share = [&](const char* name, Clock::time_point a, Clock::time_point b) {
    const double s = seconds(a, b);
    fmt::print("  {:<32}{:>10.2f}   {:5.1f} %\n", name, s, 100 * s / scan_total);
  };
  // Each phase starts where the one before it ended, so the five shares add up to the whole scan.
  share("load", s0, loaded);
  share("index (to the first record)", loaded, first_match);
  share("matching", first_match, matched);
  share("merge (and the last records)", matched, merged);
  share("write", merged, s1);
  fmt::print("peak RSS: scan {} MiB, raw_hnsw {} MiB\n", scan_peak, raw_peak);

  // The index's pairs against every pair, on the vectors in id order.
  std::vector<std::span<const float>> spans(stored->vectors.begin(), stored->vectors.end());
  // The stop flag of the index pass; it stays false, so the pass runs to its end.
  std::atomic<bool> never{false};
  const auto p0 = Clock::now();
  auto pairs = similar::find_similar_pairs(spans, kThreshold, never, {});
  const auto p1 = Clock::now();
  auto exact = brute_force(stored->vectors, threads);
  const auto p2 = Clock::now();
  std::size_t hit = 0;
  // Counts the exact pairs that the index found too: 980 of 1,000 would be 98 %. Pairs that only
  // the index has do not raise the figure.
  for (const auto& [key, sim] : exact) hit += pairs->count(key);
  fmt::print("pair recall: {} of {} exact pairs ({:.4f} %), {} found (index pass {:.2f} s, brute force {:.2f} s)\n",
             hit, exact.size(), exact.empty() ? 100.0 : 100.0 * double(hit) / double(exact.size()), pairs->size(),
             seconds(p0, p1), seconds(p1, p2));

  std::set<std::set<std::int64_t>> truth;
  // The exact pairs go through merge_similar_sets at the scan's threshold, and the resulting
  // positions are turned into file ids to match the stored groups.
  for (const auto& members : similar::merge_similar_sets(n, exact, kThreshold)) {
    std::set<std::int64_t> ids;
    for (auto m : members) ids.insert(stored->ids[m]);
    truth.insert(std::move(ids));
  }
  auto groups = stored_groups(library->db_path);
  if (!groups) {
    fmt::print(stderr, "groups: {}\n", groups.error().text());
    return 1;
  }
  std::size_t same = 0;
  // A group counts only if its members are identical; one missing or extra file makes it a miss.
  for (const auto& g : truth) same += groups->count(g);
  fmt::print("groups: {} stored, {} from brute force, {} of those reproduced exactly ({:.2f} %)\n", groups->size(),
             truth.size(), same, truth.empty() ? 100.0 : 100.0 * double(same) / double(truth.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t files = argc > 1 ? std::atoll(argv[1]) : 100000;
  // Text that is not a number reads as 0, so it falls back to the default, as zero and negative
  // counts do.
  return run(files > 0 ? files : 100000);
}
