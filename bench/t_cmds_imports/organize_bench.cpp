// Import and organize of a camera card of 2,000 photos (VYX_BENCH_PHOTOS to change it) with the
// "day" layout into an empty album, beside `cp -r` of the same tree on the same file system;
// then the same import again, where every unit is found present after a byte comparison. The
// photos are one 1600x1200 JPEG with camera EXIF, each copy a few bytes longer than the last
// (bytes after the end of the image), so that no two are alike.
//
// The card was just written, so the first pair reads it from memory, where `cp -r` costs only its
// system calls. A card that was just plugged in is read from the device: the last pair drops the
// card's pages from memory before each (posix_fadvise, the card alone) and imports into a second,
// empty album.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "main/image_bindings.hpp"
#include "main/metadata_bindings.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/imports/organize_run.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_sqlite/create_db.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

struct OrganizeCard {
  testkit::TempHome home;
  fs::path card, album, second_album;
  std::int64_t album_id = 0, second_album_id = 0;
  std::uint64_t bytes = 0;
  std::size_t photos = 0;
  bool ok = false;

  OrganizeCard() {
    const char* n = std::getenv("VYX_BENCH_PHOTOS");
    photos = n ? std::strtoul(n, nullptr, 10) : 2000;
    card = home.path() / "card/DCIM/100CANON";
    album = home.path() / "album";
    second_album = home.path() / "album-from-disk";
    fs::create_directories(card);
    fs::create_directories(album);
    fs::create_directories(second_album);
    const fs::path first = home.path() / "first.JPG";
    const std::string make = "convert -size 1600x1200 plasma:fractal -quality 85 '" + first.string() +
                             "' && exiftool -q -overwrite_original -Make=Canon -Model='EOS R5' "
                             "-DateTimeOriginal='2023:07:01 10:00:00' '" + first.string() + "'";
    if (std::system(make.c_str()) != 0) return;
    const std::string image = testkit::read_file(first);
    for (std::size_t i = 0; i < photos; ++i) {
      const fs::path p = card / ("IMG_" + std::to_string(1000 + i) + ".JPG");
      testkit::write_file(p, image + std::string(i + 1, '\0'));
      bytes += image.size() + i + 1;
    }
    if (!db::create_db()) return;
    metadata::init_metadata_reader();
    app::bind_metadata_readers(indexing_->readers, indexing_->failures, indexing_);
    app::bind_image_readers(indexing_->readers);
    auto a = albums::add_album(album.string(), "album", "", 7, 0, {});
    if (!a || !a->id) return;
    album_id = *a->id;
    auto b = albums::add_album(second_album.string(), "album from disk", "", 7, 0, {});
    if (!b || !b->id) return;
    second_album_id = *b->id;
    ok = true;
  }

  std::shared_ptr<indexing::IndexingServices> indexing_ = std::make_shared<indexing::IndexingServices>();

  Result<imports::ImportOrganizeResult> import(bool into_second = false) {
    imports::ImportOrganizeRequest request{into_second ? second_album_id : album_id, (home.path() / "card").string(),
                                           (into_second ? second_album : album).string(), "day", {}, false};
    imports::ImportOrganizeEnv env;
    env.cancellation = std::make_shared<cmds::ImportCancellation>();
    env.emit_progress = [](const imports::ImportOrganizeProgress&) {};
    env.indexing = indexing_;
    return imports::run_import_organize(request, {}, env);
  }
};

OrganizeCard& organize_card() {
  // Kept to the end of the process, past the library's last connection; its folder (the card,
  // the album and a copy, over a gigabyte) is removed when the process ends.
  static auto* c = new OrganizeCard();
  static const int removed_at_exit = std::atexit([] {
    std::error_code ec;
    fs::remove_all(c->home.path(), ec);
  });
  (void)removed_at_exit;
  return *c;
}

// The time shown is the measured span alone: dropping the card from memory before it first writes
// out every page still dirty (the copies of the run before, over half a gigabyte), which would
// otherwise count as a second or more of the import or the copy that follows.
void organize_rates(benchmark::State& state, double seconds, std::uint64_t bytes, std::size_t files) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["files/s"] = static_cast<double>(files) / seconds;
}

// Writes the card's pages out and drops them from memory, so that the next reader reads the device.
bool evict_card(const OrganizeCard& c) {
  ::sync();
  for (const auto& e : fs::directory_iterator(c.card)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (rc != 0) return false;
  }
  return true;
}

void first_import(benchmark::State& state, bool from_disk) {
  OrganizeCard& c = organize_card();
  if (!c.ok) return state.SkipWithError("ImageMagick, exiftool or the library missing");
  for (auto _ : state) {
    if (from_disk && !evict_card(c)) return state.SkipWithError("the card could not be dropped from memory");
    const auto start = std::chrono::steady_clock::now();
    auto r = c.import(from_disk);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || r->imported != c.photos) return state.SkipWithError(r ? "not every photo imported" : r.error().c_str());
    organize_rates(state, s, c.bytes, c.photos);
  }
}

void copy_with_cp(benchmark::State& state, bool from_disk) {
  OrganizeCard& c = organize_card();
  if (!c.ok) return state.SkipWithError("no card");
  for (auto _ : state) {
    const fs::path to = c.home.path() / "cp-copy";
    fs::remove_all(to);
    if (from_disk && !evict_card(c)) return state.SkipWithError("the card could not be dropped from memory");
    const std::string cmd = "cp -r '" + (c.home.path() / "card").string() + "' '" + to.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("cp failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    organize_rates(state, s, c.bytes, c.photos);
    fs::remove_all(to);
  }
}

void BM_ImportOrganizeFirst(benchmark::State& state) { first_import(state, false); }
BENCHMARK(BM_ImportOrganizeFirst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_CopyTreeWithCp(benchmark::State& state) { copy_with_cp(state, false); }
BENCHMARK(BM_CopyTreeWithCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ImportOrganizeAgainAllPresent(benchmark::State& state) {
  OrganizeCard& c = organize_card();
  if (!c.ok) return state.SkipWithError("no card");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = c.import();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || r->skipped != c.photos) return state.SkipWithError(r ? "not every photo skipped" : r.error().c_str());
    organize_rates(state, s, c.bytes, c.photos);
  }
}
BENCHMARK(BM_ImportOrganizeAgainAllPresent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ImportOrganizeFirstFromDisk(benchmark::State& state) { first_import(state, true); }
BENCHMARK(BM_ImportOrganizeFirstFromDisk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_CopyTreeWithCpFromDisk(benchmark::State& state) { copy_with_cp(state, true); }
BENCHMARK(BM_CopyTreeWithCpFromDisk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
