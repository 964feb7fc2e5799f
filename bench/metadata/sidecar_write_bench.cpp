// Writing sidecars: the editor on a typical 8 KB sidecar, and 1,000 files with existing
// sidecars saved by the writer (every temporary and folder flushed) beside exiftool setting
// the rating of copies of the same sidecars in the same folder.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "metadata/files/sidecars.hpp"
#include "metadata/xmp/sidecar_editor.hpp"
#include "metadata/xmp/sidecar_writer.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite

namespace {

namespace fs = std::filesystem;

// A Lightroom-style sidecar of about 8 KB: develop settings as attributes, a tone curve, a
// two-language title, keywords.
std::string written_sidecar() {
  // The `rdf:Description` start tag is left open here, because the settings added next are its
  // attributes; the `>` that closes it comes after them.
  std::string s =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
      "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n   xmp:Rating=\"2\"\n";
  // The values vary but stay below 100: setting 3 is "+21", and setting 15 is "+5" from 105.
  for (int i = 0; i < 120; ++i) s += "   crs:Setting" + std::to_string(i) + "=\"+" + std::to_string(i * 7 % 100) + "\"\n";
  s += "   >\n   <dc:title>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Eiffel</rdf:li>\n"
       "     <rdf:li xml:lang=\"fr\">Tour</rdf:li>\n    </rdf:Alt>\n   </dc:title>\n"
       "   <crs:ToneCurvePV2012>\n    <rdf:Seq>\n";
  // Points on a straight line, from "0, 0" to "252, 252".
  for (int i = 0; i < 64; ++i) s += "     <rdf:li>" + std::to_string(i * 4) + ", " + std::to_string(i * 4) + "</rdf:li>\n";
  s += "    </rdf:Seq>\n   </crs:ToneCurvePV2012>\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>Paris</rdf:li>\n"
       "    </rdf:Bag>\n   </dc:subject>\n   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
       "     <rdf:li>Places|Europe|Paris</rdf:li>\n    </rdf:Bag>\n   </lr:hierarchicalSubject>\n"
       "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  while (s.size() < 8000) s += "                                                                               \n";
  // The blank lines added before this are padding between the XML and the closing packet marker,
  // where XMP allows white space.
  return s + "<?xpacket end=\"w\"?>";
}

// No library or sidecar file is set up here: the text goes in as a string and the result comes
// back in memory. The cost of editing can so be told apart from the full save in
// `BM_WriteSidecars`.
void BM_MergeTypicalSidecar(benchmark::State& state) {
  const std::string text = written_sidecar();
  vyx::xmp::MergeInputs in;
  in.packet = text;
  in.rating = 4;
  in.culling = 1;
  // Overlaps in part with the sidecar: "Paris" is there already and "Travel" is new, as with the
  // paths below. The rating and title differ from the stored ones too.
  in.subjects = {"Paris", "Travel"};
  in.paths = {"Places|Europe|Paris", "Travel"};
  in.comments = "Evening";
  in.titles = {{{"http://purl.org/dc/elements/1.1/", "dc", "title"}, "Eiffel tower"}};
  for (auto _ : state) {
    auto out = vyx::xmp::merge_xmp_sidecar(in);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes of the input packet, not of the merged result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MergeTypicalSidecar)->Unit(benchmark::kMicrosecond);

constexpr int kFiles = 1000;

// A library of 1,000 one-byte photos with database rows but no sidecars until `reset_sidecars` is
// called. Members are destroyed in reverse order, so the connection closes before the database
// environment and the photo folder go away.
struct SidecarLibrary {
  vyx::testkit::TempDir files;
  vyx::db::test::DbEnv env;
  vyx::sqlite::Connection c;
  std::vector<std::int64_t> ids;
  SidecarLibrary() {
    (void)vyx::db::create_db();
    c = env.raw();
    const std::string dir = files.path().string();
    (void)c.exec("INSERT INTO albums(id,name,path) VALUES(1,'a','" + dir + "');"
                 "INSERT INTO afolders(id,album_id,name,path) VALUES(1,1,'a','" + dir + "')");
    (void)c.exec("BEGIN");
    // Every row has rating 3 while the sidecar text says 2, so a save has a real change to make.
    for (int i = 1; i <= kFiles; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      vyx::testkit::write_file(files / name, "x");
      (void)c.exec("INSERT INTO afiles(id,folder_id,name,size,file_type,rating) VALUES(" + std::to_string(i) + ",1,'" +
                   name + "',1,1,3)");
      ids.push_back(i);
    }
    (void)c.exec("COMMIT");
  }
  // Puts the starting text back in every sidecar. Without it, a second iteration would work on
  // files that already hold the new rating.
  void reset_sidecars(const std::string& text) {
    for (int i = 1; i <= kFiles; ++i) vyx::testkit::write_file(files / ("IMG_" + std::to_string(i) + ".jpg.xmp"), text);
  }
};

void BM_WriteSidecars(benchmark::State& state) {
  SidecarLibrary lib;
  const std::string text = written_sidecar();
  for (auto _ : state) {
    // Writing 1,000 fresh sidecars is preparation and must not count as part of the save.
    state.PauseTiming();
    lib.reset_sidecars(text);
    // The reset wrote the files directly, so what is cached for the folder has to be dropped.
    // `x.xmp` does not exist; the path only serves to name the folder.
    vyx::sidecars::invalidate_sidecar_dir_cache({lib.files / "x.xmp"});
    state.ResumeTiming();
    auto r = vyx::xmp::write_xmp_sidecar(lib.c, lib.ids);
    // Failures are reported per file, and the first one is enough to mark the run as failed.
    if (!r.failures.empty()) state.SkipWithError(r.failures[0].error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Wall time is used because waiting for the disk during a flush takes no CPU time. The iteration
// count is fixed, as each one rewrites the whole folder.
BENCHMARK(BM_WriteSidecars)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// exiftool on copies of the same sidecars in the same folder: one process over all of them.
void BM_ExiftoolRating(benchmark::State& state) {
  SidecarLibrary lib;
  const std::string text = written_sidecar();
  // `-ext xmp` keeps exiftool away from the photos in the same folder, and `-overwrite_original`
  // stops it leaving backup copies. Rating 3 is also what the rows hold in the other benchmark.
  const std::string command =
      "exiftool -q -overwrite_original -XMP-xmp:Rating=3 -ext xmp '" + lib.files.path().string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    lib.reset_sidecars(text);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ExiftoolRating)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
