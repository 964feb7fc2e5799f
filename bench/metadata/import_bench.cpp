// The XMP import: the skip path over 10,000 unchanged files under one scan token (a stat, a
// sidecar lookup from the warm directory index and one SELECT each), and one full import of a
// JPEG with a Lightroom-style sidecar.
#include <benchmark/benchmark.h>

#include "metadata/files/sidecars.hpp"
#include "metadata/files/xmp_import.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite

namespace {

namespace fs = std::filesystem;

// Times the XMP import on a library whose album, folder and 10,000 file rows are inserted with
// plain SQL, with a sidecar for every tenth file. The skip benchmark first imports every file
// untimed, then times rescans that must find nothing to do. The other benchmark repeats a forced
// import of one file that has a sidecar. Each keeps its own static library, so neither sees rows
// changed by the other.
const char* kSidecar =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
    "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"2\" crs:Exposure2012=\"+0.35\" "
    "crs:Contrast2012=\"+12\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Eiffel</rdf:li><rdf:li "
    "xml:lang=\"fr\">Tour</rdf:li></rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>Paris</rdf:li></rdf:Bag>"
    "</dc:subject><lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Paris</rdf:li></rdf:Bag>"
    "</lr:hierarchicalSubject></rdf:Description></rdf:RDF></x:xmpmeta>";

struct Library {
  vyx::testkit::TempDir files;
  vyx::db::test::DbEnv env;
  vyx::sqlite::Connection c;
  Library() {
    (void)vyx::db::create_db();
    // Opened after `create_db`, since the inserts below need its tables.
    c = env.raw();
    std::string dir = files.path().string();
    (void)c.exec("INSERT INTO albums(id,name,path) VALUES(1,'a','" + dir + "');"
                 "INSERT INTO afolders(id,album_id,name,path) VALUES(1,1,'a','" + dir + "')");
    (void)c.exec("BEGIN");
    // The row id and the number in the file name are the same, which `request` relies on to build
    // a path from an id. The stored size of 1 matches the one-byte file. The inserts share one
    // transaction, which avoids a commit for each row.
    for (int i = 1; i <= 10'000; ++i) {
      std::string name = "IMG_" + std::to_string(i) + ".jpg";
      vyx::testkit::write_file(files / name, "x");
      // Gives 1,000 sidecars, named with the extension replaced: `IMG_10.xmp` belongs to
      // `IMG_10.jpg`.
      if (i % 10 == 0) vyx::testkit::write_file(files / ("IMG_" + std::to_string(i) + ".xmp"), kSidecar);
      (void)c.exec("INSERT INTO afiles(id,folder_id,name,size,file_type) VALUES(" + std::to_string(i) + ",1,'" + name +
                   "',1,1)");
    }
    (void)c.exec("COMMIT");
  }
  vyx::xmp_import::ImportRequest request(int i, vyx::xmp_import::ImportMode mode) const {
    vyx::xmp_import::ImportRequest r;
    r.file_id = i;
    r.path = files / ("IMG_" + std::to_string(i) + ".jpg");
    r.mode = mode;
    return r;
  }
};

void BM_ImportSkipUnchanged(benchmark::State& state) {
  static Library lib;
  // Held over both the first import and the timed rescans, so that all of them run under the same
  // token.
  vyx::sidecars::ScopedScanToken token(42);
  for (int i = 1; i <= 10'000; ++i)
    (void)vyx::xmp_import::import_xmp_metadata(lib.c, lib.request(i, vyx::xmp_import::ImportMode::new_row));
  for (auto _ : state) {
    for (int i = 1; i <= 10'000; ++i) {
      auto r = vyx::xmp_import::import_xmp_metadata(lib.c, lib.request(i, vyx::xmp_import::ImportMode::rescan));
      // An error and a true value both fail the run: true means that the file was imported rather
      // than skipped.
      if (!r || *r) state.SkipWithError("an unchanged file was imported");
    }
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ImportSkipUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportFullWithSidecar(benchmark::State& state) {
  static Library lib;
  vyx::sidecars::ScopedScanToken token(43);
  for (auto _ : state) {
    // File 10 is the first one with a sidecar, so this import has both files to deal with.
    auto r = vyx::xmp_import::import_xmp_metadata(lib.c, lib.request(10, vyx::xmp_import::ImportMode::refresh));
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ImportFullWithSidecar)->Unit(benchmark::kMicrosecond);

}  // namespace
