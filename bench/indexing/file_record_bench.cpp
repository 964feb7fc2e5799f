// One photo's file record and its unchanged-file upsert, with the program's readers, on a
// generated 2560x1920 JPEG carrying camera EXIF (ImageMagick and exiftool make it at start).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/clock.hpp"
#include "main/image_bindings.hpp"
#include "main/metadata_bindings.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;

// Times two indexing steps on one generated photo: building its file record, and upserting it
// again while the file is unchanged. The corpus makes the photo, creates the database in a
// temporary home, binds the metadata and image readers, then adds the album and its folder row,
// and sets `ok` only if all of that succeeded. Both benchmarks share this one corpus and check
// `ok` before they touch it.
struct Corpus {
  testkit::TempHome home;
  fs::path photo;
  std::int64_t folder = 0;
  bool ok = false;
  std::shared_ptr<indexing::IndexingServices> indexing_ = std::make_shared<indexing::IndexingServices>();

  Corpus() {
    const fs::path dir = home.path() / "photos";
    fs::create_directories(dir);
    photo = dir / "IMG_0001.JPG";
    // The two commands are joined with `&&`, so a failure of either gives a non-zero status. The
    // `#` in `-Orientation#=6` makes exiftool store the number itself rather than look up a text
    // value.
    const std::string make = "convert -size 2560x1920 gradient:navy-orange -quality 85 '" + photo.string() +
                             "' && exiftool -q -overwrite_original -Make=Canon -Model='EOS R5' "
                             "-LensModel='RF 24-105mm F4 L IS USM' -DateTimeOriginal='2023:07:01 10:00:00' "
                             "-ExposureTime=0.005 -FNumber=4 -FocalLength=50 -ISO=200 -Orientation#=6 '" +
                             photo.string() + "'";
    if (std::system(make.c_str()) != 0) return;
    if (!db::create_db()) return;
    metadata::init_metadata_reader();
    app::bind_metadata_readers(indexing_->readers, indexing_->failures, indexing_);
    app::bind_image_readers(indexing_->readers);
    auto album = albums::add_album(dir.string(), "photos", "", 7, 0, {});
    if (!album || !album->id) return;
    auto row = db::insert_folder(*album->id, dir.string());
    if (!row || !row->id) return;
    folder = *row->id;
    ok = true;
  }
};

Corpus& corpus() {
  // Allocated once and never deleted, so the reference stays valid until the process ends and no
  // destructor runs at exit.
  static auto* c = new Corpus();
  return *c;
}

void BM_FileInfoFromPath(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.ok) return state.SkipWithError("ImageMagick or exiftool missing");
  for (auto _ : state) {
    auto f = indexing::file_info_from_path(c.indexing_->readers, c.folder, c.photo.string(), 1);
    if (!f) return state.SkipWithError(f.error().c_str());
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FileInfoFromPath)->Unit(benchmark::kMicrosecond);

void BM_UnchangedUpsert(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.ok) return state.SkipWithError("ImageMagick or exiftool missing");
  std::int64_t scan = system_clock().now_unix().count();
  // The untimed first upsert stores the row, so that the timed ones find an existing record.
  if (!indexing::upsert_file_from_path(*c.indexing_, c.folder, c.photo.string(), 1, UnixMillis{scan}))
    return state.SkipWithError("first upsert failed");
  for (auto _ : state) {
    // The scan time rises by one millisecond per iteration, as if each upsert belonged to a later
    // scan.
    auto r = indexing::upsert_file_from_path(*c.indexing_, c.folder, c.photo.string(), 1, UnixMillis{++scan});
    // Any outcome but `Kept` means that the loop is timing some other path, so the run is reported
    // as an error.
    if (!r || r->outcome != indexing::UpsertOutcome::Kept) return state.SkipWithError("not kept");
  }
}
BENCHMARK(BM_UnchangedUpsert)->Unit(benchmark::kMicrosecond);

}  // namespace
