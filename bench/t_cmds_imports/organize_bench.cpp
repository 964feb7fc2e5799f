// Import and organize of a camera card of 2,000 photos (VYX_BENCH_PHOTOS to change it) with the
// "day" layout into an empty album, beside `cp -r` of the same tree on the same file system;
// then the same import again, where every unit is found present after a byte comparison. The
// photos are one 1600x1200 JPEG with camera EXIF, each copy a few bytes longer than the last
// (bytes after the end of the image), so that no two are alike.
#include <benchmark/benchmark.h>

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
  fs::path card, album;
  std::int64_t album_id = 0;
  std::uint64_t bytes = 0;
  std::size_t photos = 0;
  bool ok = false;

  OrganizeCard() {
    const char* n = std::getenv("VYX_BENCH_PHOTOS");
    photos = n ? std::strtoul(n, nullptr, 10) : 2000;
    card = home.path() / "card/DCIM/100CANON";
    album = home.path() / "album";
    fs::create_directories(card);
    fs::create_directories(album);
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
    app::install_metadata_readers();
    app::install_image_readers();
    indexing::install_metadata_refresh();
    auto a = albums::add_album(album.string(), "album", "", 7, 0, {});
    if (!a || !a->id) return;
    album_id = *a->id;
    ok = true;
  }

  Result<imports::ImportOrganizeResult> import() {
    imports::ImportOrganizeRequest request{album_id, (home.path() / "card").string(), album.string(), "day", {}, false};
    imports::ImportOrganizeEnv env;
    env.cancellation = std::make_shared<cmds::ImportCancellation>();
    env.emit_progress = [](const imports::ImportOrganizeProgress&) {};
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

void organize_rates(benchmark::State& state, double seconds, std::uint64_t bytes, std::size_t files) {
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["files/s"] = static_cast<double>(files) / seconds;
}

void BM_ImportOrganizeFirst(benchmark::State& state) {
  OrganizeCard& c = organize_card();
  if (!c.ok) return state.SkipWithError("ImageMagick, exiftool or the library missing");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = c.import();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || r->imported != c.photos) return state.SkipWithError(r ? "not every photo imported" : r.error().c_str());
    organize_rates(state, s, c.bytes, c.photos);
  }
}
BENCHMARK(BM_ImportOrganizeFirst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyTreeWithCp(benchmark::State& state) {
  OrganizeCard& c = organize_card();
  if (!c.ok) return state.SkipWithError("no card");
  for (auto _ : state) {
    const fs::path to = c.home.path() / "cp-copy";
    fs::remove_all(to);
    const std::string cmd = "cp -r '" + (c.home.path() / "card").string() + "' '" + to.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("cp failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    organize_rates(state, s, c.bytes, c.photos);
    fs::remove_all(to);
  }
}
BENCHMARK(BM_CopyTreeWithCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_ImportOrganizeAgainAllPresent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
