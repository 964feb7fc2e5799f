// The two image schemes as the grid and the viewer use them, through the handlers in process:
// - thumb, warm: 1,000 stored 512-px thumbnails, requests kept 32 in flight; per-request time to
//   the answer (p50, p95) and answers/s, beside plain open-and-read of the same cache files so
//   the scheme's own cost shows;
// - thumb, cold: time to the answer for an uncached 24 MP JPEG, and a burst of 200 uncached
//   requests (a grid scroll) under the 4 generation permits;
// - preview: one RAW preview asked again and again, answered from memory and from its 3 MB
//   cache file (memory emptied between requests).
// The library, the photos and the cache live in a private home made for the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

#include "core/runtime.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_image/encode.hpp"
#include "t_protocol/preview_scheme.hpp"
#include "t_protocol/preview_sources.hpp"
#include "t_protocol/recent_raw_previews.hpp"
#include "t_protocol/thumb_scheme.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> camera_jpeg(std::uint32_t w, std::uint32_t h, int seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  image::Image p(image::Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      int n = static_cast<int>(rng() % 9) - 4;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(int(x * 255 / w) + n, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(int(y * 255 / h) + n, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(int((x + y + seed * 40) % 256) + n, 0, 255));
    }
  }
  return *image::encode_jpeg_baseline(p, 92);
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A library of one album whose file rows all point at a few photos on disk.
struct Library {
  testkit::TempHome home;
  fs::path photos = home.path() / "photos";
  std::int64_t folder = 0;
  rt::Runtime runtime{rt::RuntimeOptions{.workers = 4}};
  // What the schemes are handed; the RAW set puts its preview work here.
  std::shared_ptr<const cache::ThumbnailEnv> thumbnails = std::make_shared<const cache::ThumbnailEnv>();
  std::shared_ptr<const protocol::PreviewSources> previews =
      std::make_shared<const protocol::PreviewSources>(protocol::PreviewSources::defaults());

  Library() {
    fs::create_directories(photos);
    if (auto s = db::create_db(); !s) std::abort();
    auto c = connect();
    (void)sqlite::execute(c, "INSERT INTO albums (name, path) VALUES ('photos', ?1)", photos.string());
    auto album = c.last_insert_rowid();
    (void)sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (?1, 'photos', ?2)", album,
                          photos.string());
    folder = c.last_insert_rowid();
  }
  sqlite::Connection connect() { return std::move(*sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags)); }
  std::vector<std::int64_t> add_files(const std::string& name, int count, std::int64_t type) {
    auto c = connect();
    (void)c.exec("BEGIN");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      (void)sqlite::execute(c, "INSERT INTO afiles (folder_id, name, size, file_type) VALUES (?1, ?2, ?3, ?4)", folder,
                            name, static_cast<std::int64_t>(fs::file_size(photos / name)), type);
      ids.push_back(c.last_insert_rowid());
    }
    (void)c.exec("COMMIT");
    return ids;
  }
};

Library& library() {
  static Library* l = new Library;  // kept to the end: the runtime's workers may still be finishing
  return *l;
}

framework::SchemeResponse ask_blocking(bool preview, const std::string& path, const std::string& query = "") {
  std::mutex m;
  std::condition_variable cv;
  std::optional<framework::SchemeResponse> got;
  framework::SchemeRequest req;
  req.path = path;
  req.query = query;
  framework::SchemeResponder responder([&](framework::SchemeResponse r) {
    std::lock_guard lock(m);
    got = std::move(r);
    cv.notify_one();
  });
  auto& rt = library().runtime;
  if (preview) protocol::handle_preview_scheme_request(rt, library().previews, req, std::move(responder));
  else protocol::handle_thumbnail_scheme_request(rt, library().thumbnails, req, std::move(responder));
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  return std::move(*got);
}

void report(benchmark::State& state, std::vector<double> ms, double seconds) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["answers_per_s"] = static_cast<double>(ms.size()) / seconds;
}

// Requests for `ids` (cycled) kept `in_flight` at a time from as many client threads.
std::vector<double> drive(const std::vector<std::int64_t>& ids, int total, int in_flight, bool preview = false) {
  std::atomic<int> next{0};
  std::mutex m;
  std::vector<double> ms;
  std::vector<std::thread> clients;
  for (int c = 0; c < in_flight; ++c)
    clients.emplace_back([&] {
      std::vector<double> mine;
      for (int i; (i = next++) < total;) {
        auto start = Clock::now();
        auto r = ask_blocking(preview, "/default/" + std::to_string(ids[static_cast<std::size_t>(i) % ids.size()]));
        if (r.status != 200) std::abort();
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::lock_guard lock(m);
      ms.insert(ms.end(), mine.begin(), mine.end());
    });
  for (auto& t : clients) t.join();
  return ms;
}

struct WarmSet {
  std::vector<std::int64_t> ids;
  std::vector<fs::path> cache_files;
};
WarmSet& warm_set() {
  static WarmSet w = [] {
    WarmSet s;
    auto& lib = library();
    write_bytes(lib.photos / "warm.jpg", camera_jpeg(1024, 768, 1));
    s.ids = lib.add_files("warm.jpg", 1000, 1);
    for (auto id : s.ids) {
      cache::ThumbnailRequest r;
      r.file_id = id;
      r.path = lib.photos / "warm.jpg";
      r.file_type = 1;
      r.size = 512;
      if (auto made = cache::get_or_generate_thumbnail(*lib.thumbnails, r); !made || !*made) std::abort();
    }
    auto root = *cache::resolve_thumbnail_root();
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) s.cache_files.push_back(e.path());
    return s;
  }();
  return w;
}

// Arg: requests in flight. With 1, the latency of the path itself, without queueing.
void BM_ThumbWarm(benchmark::State& state) {
  auto& w = warm_set();
  const int in_flight = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto start = Clock::now();
    auto ms = drive(w.ids, in_flight == 1 ? 2000 : 20000, in_flight);
    report(state, std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ThumbWarm)->Arg(32)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor: opening and reading the same cache files, 32 threads, no scheme.
void BM_ThumbWarmPlainRead(benchmark::State& state) {
  auto& w = warm_set();
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::mutex m;
    std::vector<double> ms;
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < 32; ++c)
      threads.emplace_back([&] {
        std::vector<double> mine;
        for (int i; (i = next++) < 20000;) {
          auto t0 = Clock::now();
          auto bytes = testkit::read_file(w.cache_files[static_cast<std::size_t>(i) % w.cache_files.size()]);
          benchmark::DoNotOptimize(bytes);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::lock_guard lock(m);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    for (auto& t : threads) t.join();
    report(state, std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ThumbWarmPlainRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Each request names a photo of its own, none of them with a stored thumbnail yet.
void BM_ThumbColdOne(benchmark::State& state) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    std::string name = "big" + std::to_string(i) + ".jpg";
    write_bytes(library().photos / name, camera_jpeg(6000, 4000, 10 + i));
    ids.push_back(library().add_files(name, 1, 1).front());
  }
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = ask_blocking(false, "/default/" + std::to_string(ids[i++ % ids.size()]));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (r.status != 200) std::abort();
  }
  report(state, std::move(ms), 1);
  state.counters.erase("answers_per_s");
}
BENCHMARK(BM_ThumbColdOne)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// 200 file rows of one 12 MP photo: each is a thumbnail of its own to make.
void BM_ThumbColdBurst200(benchmark::State& state) {
  write_bytes(library().photos / "mid.jpg", camera_jpeg(4000, 3000, 3));
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = library().add_files("mid.jpg", 200, 1);
    state.ResumeTiming();
    auto start = Clock::now();
    auto ms = drive(ids, 200, 200);
    state.counters["burst_total_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    report(state, std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ThumbColdBurst200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A RAW file whose preview is a 3 MB JPEG kept in a real cache file; making it again is not
// measured (it would be LibRaw's time, not the scheme's).
struct RawSet {
  std::int64_t id = 0;
  fs::path cache_file;
  std::vector<std::uint8_t> preview;
};
RawSet& raw_set() {
  static RawSet s = [] {
    RawSet r;
    auto& lib = library();
    write_bytes(lib.photos / "shot.NEF", {1, 2, 3});
    r.id = lib.add_files("shot.NEF", 1, 3).front();
    r.preview.assign(3 * 1024 * 1024, 0x55);
    r.preview[0] = 0xFF, r.preview[1] = 0xD8, r.preview[r.preview.size() - 2] = 0xFF, r.preview.back() = 0xD9;
    protocol::PreviewSources s;
    s.make_raw_preview_blocking = [&r](const fs::path&, const std::optional<fs::path>& cache_file, rt::Permit,
                                       const image::RawDisplayOptions&, bool) -> Result<protocol::RawPreviewImage> {
      if (cache_file) {
        fs::create_directories(cache_file->parent_path());
        write_bytes(*cache_file, r.preview);
        r.cache_file = *cache_file;
      }
      return protocol::RawPreviewImage{r.preview, "embedded", false};
    };
    s.read_raw_preview_cache = [](const fs::path& f) -> std::optional<protocol::RawPreviewImage> {
      std::error_code ec;
      if (!fs::exists(f, ec)) return std::nullopt;
      auto text = testkit::read_file(f);
      return protocol::RawPreviewImage{std::vector<std::uint8_t>(text.begin(), text.end()), "embedded", false};
    };
    lib.previews = std::make_shared<const protocol::PreviewSources>(std::move(s).completed());
    if (ask_blocking(true, "/default/" + std::to_string(r.id)).status != 200) std::abort();
    return r;
  }();
  return s;
}

void BM_RawPreview(benchmark::State& state) {
  const bool from_file = state.range(0) == 1;
  auto& r = raw_set();
  std::vector<double> ms;
  for (auto _ : state) {
    if (from_file) protocol::clear_recent_raw_previews();
    auto start = Clock::now();
    auto answer = ask_blocking(true, "/default/" + std::to_string(r.id));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (answer.status != 200 || answer.body.size() != r.preview.size()) std::abort();
  }
  report(state, std::move(ms), 1);
  state.counters.erase("answers_per_s");
  state.SetLabel(from_file ? "from the cache file" : "from memory");
}
BENCHMARK(BM_RawPreview)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
