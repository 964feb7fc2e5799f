// Import entries and their copies: how source paths pair up, the free names a copy takes, the
// sidecars that come along, and that a failure at any step leaves the destination folder, the
// rows and the source exactly as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "import_fixture.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/imports/import_copy.hpp"
#include "t_cmds/imports/import_pairing.hpp"
#include "t_cmds/fileops/name_helpers.hpp"
#include "t_utils/io_faults.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using testing_imports::ImportFixture;
using testing_imports::kLiveX;
using testing_imports::kLiveY;

class ImportCopy : public ImportFixture {
 protected:
  // The entries of a case folder's files as "A.JPG+A.MOV B.CR2" (names only).
  std::string entries(const std::vector<fs::path>& paths, bool group_raw, bool quick) {
    // The paths are handed over in the caller's order, which the pairing sees and which the
    // expected texts rely on.
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    std::string out;
    for (const auto& e : fileops::pair_import_sources(indexing_->readers, texts, group_raw, quick)) {
      out += (out.empty() ? "" : " ") + fs::path(e.primary).filename().string();
      if (e.companion) out += "+" + fs::path(*e.companion).filename().string();
    }
    return out;
  }
  // Lists the stems now taken in the destination folder. If that fails, the failure is recorded
  // and an empty set is returned, so the test can go on to its own checks.
  fileops::ReservedStems reserved_now() {
    auto r = fileops::list_import_dir(root_);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : fileops::ReservedStems{};
  }
};

TEST_F(ImportCopy, SourcesPairIntoEntries) {
  // For a live fixture the second string of a file is its identifier, otherwise it is the file's
  // plain content.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, identifier or bytes
    bool group_raw, quick;
    std::string want;
  };
  // Quick pairing needs only a shared stem, the slow one needs equal identifiers. Two stills of
  // one stem are ambiguous, so nothing pairs. A RAW file is the primary even when the JPEG comes
  // first, and a still already joined to its video is no longer free for a RAW. Stems match
  // regardless of case.
  const std::map<std::string, Case> cases = {
      {"same_identifier", {{{"IMG_1.HEIC", kLiveX}, {"IMG_1.MOV", kLiveX}}, false, false, "IMG_1.HEIC+IMG_1.MOV"}},
      {"other_identifier", {{{"IMG_1.HEIC", kLiveX}, {"IMG_1.MOV", kLiveY}}, false, false, "IMG_1.HEIC IMG_1.MOV"}},
      {"quick_by_name", {{{"IMG_1.JPG", ""}, {"IMG_1.MOV", ""}}, false, true, "IMG_1.JPG+IMG_1.MOV"}},
      {"slow_without_identifier", {{{"IMG_1.JPG", ""}, {"IMG_1.MOV", ""}}, false, false, "IMG_1.JPG IMG_1.MOV"}},
      {"quick_two_stills", {{{"IMG_1.JPG", ""}, {"IMG_1.HEIC", ""}, {"IMG_1.MOV", ""}}, false, true,
                            "IMG_1.JPG IMG_1.HEIC IMG_1.MOV"}},
      {"raw_grouped", {{{"IMG_1.JPG", ""}, {"IMG_1.CR2", ""}}, true, false, "IMG_1.CR2+IMG_1.JPG"}},
      {"raw_not_grouped", {{{"IMG_1.CR2", ""}, {"IMG_1.JPG", ""}}, false, false, "IMG_1.CR2 IMG_1.JPG"}},
      {"raw_two_stills", {{{"IMG_1.CR2", ""}, {"IMG_1.JPG", ""}, {"IMG_1.HEIC", ""}}, true, false,
                          "IMG_1.CR2 IMG_1.JPG IMG_1.HEIC"}},
      {"still_taken_by_video", {{{"IMG_1.CR2", ""}, {"IMG_1.HEIC", kLiveX}, {"IMG_1.MOV", kLiveX}}, true, false,
                                "IMG_1.CR2 IMG_1.HEIC+IMG_1.MOV"}},
      {"case_of_stems", {{{"img_1.cr2", ""}, {"IMG_1.JPG", ""}}, true, true, "img_1.cr2+IMG_1.JPG"}},
      {"single", {{{"IMG_1.JPG", ""}}, true, true, "IMG_1.JPG"}},
  };
  // Each case gets a folder of its own, since the cases reuse the same file names with different
  // contents.
  for (const auto& [name, c] : cases) {
    std::vector<fs::path> paths;
    for (const auto& [file, content] : c.files) paths.push_back(src(name + "/" + file, content));
    EXPECT_EQ(entries(paths, c.group_raw, c.quick), c.want) << name;
  }
  // Files of different folders never pair, whatever their names.
  EXPECT_EQ(entries({src("a/IMG_1.JPG"), src("b/IMG_1.MOV"), src("c/IMG_1.CR2")}, true, true),
            "IMG_1.JPG IMG_1.MOV IMG_1.CR2");
}

// The link in the file table is enough to pair two files, even without a matching identifier.
TEST_F(ImportCopy, TheLibraryKnowsItsPairs) {
  // Two library files the library already holds as a Live Photo: paired without identifiers.
  testkit::write_file(root_ / "A.JPG", "still");
  // The video has an identifier while the still is plain text without one, so the files alone give
  // no ground for pairing.
  fs::copy_file(testing_imports::import_live_fixture("mov", kLiveY), root_ / "A.MOV");
  for (const char* n : {"A.JPG", "A.MOV"}) ASSERT_TRUE(fileops::register_imported_file(*indexing_, root_ / n, folder_id_));
  exec("UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = "
       "(SELECT id FROM afiles WHERE name = 'A.MOV') WHERE name = 'A.JPG'");
  // The video is given first, yet the still becomes the primary because its row names the video.
  EXPECT_EQ(entries({root_ / "A.MOV", root_ / "A.JPG"}, false, false), "A.JPG+A.MOV");
  // With the link gone the same two paths stay apart, which shows that the pairing came from the
  // rows.
  exec("UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL");
  EXPECT_EQ(entries({root_ / "A.MOV", root_ / "A.JPG"}, false, false), "A.MOV A.JPG");
}

TEST_F(ImportCopy, CopiesTakeFreeNamesAndBringTheirSidecars) {
  testkit::write_file(root_ / "IMG_1.JPG", "already here");
  testkit::write_file(root_ / "IMG_2.JPG.xmp", "a sidecar without its file");
  testkit::write_file(root_ / "img_3.png", "claims the stem img_3");
  // A name can be taken in three ways here: IMG_1.JPG by a file, IMG_2.JPG by a stray sidecar that
  // the copy would otherwise adopt, and the stem IMG_3 by img_3.png, whose case and extension
  // differ.
  const fs::path one = src("IMG_1.JPG"), two = src("IMG_2.JPG");
  const fs::path still = src("IMG_3.HEIC"), movie = src("IMG_3.MOV", kLiveY);
  const fs::path raw = src("IMG_7.CR2"), jpeg = src("IMG_7.JPG");
  src("IMG_7.xmp", "<shared/>");
  const fs::path with_xmp = src("IMG_5.JPG");
  src("IMG_5.JPG.xmp", "<own/>");
  // A fixed moment in the past, so that a kept modification time can be told from the time of the
  // copy.
  testkit::set_mtime(one, 1'500'000'000);

  auto a = fileops::import_file_with_sidecars(*indexing_, one, folder_id_, root_);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "IMG_1(1).JPG");
  auto a2 = fileops::import_file_with_sidecars(*indexing_, one, folder_id_, root_);
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->name, "IMG_1(2).JPG");
  EXPECT_EQ(fs::last_write_time(root_ / "IMG_1(1).JPG"), fs::last_write_time(one));
  auto b = fileops::import_file_with_sidecars(*indexing_, two, folder_id_, root_);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "IMG_2(1).JPG");
  auto c = fileops::import_file_with_sidecars(*indexing_, with_xmp, folder_id_, root_);
  ASSERT_TRUE(c);
  EXPECT_EQ(testkit::read_file(root_ / "IMG_5.JPG.xmp"), "<own/>");

  // Read after the single imports, so it includes their names. Both pair imports share the set,
  // and the first adds its new stem to it in small letters.
  fileops::ReservedStems reserved = reserved_now();
  auto pair = fileops::import_file_pair(*indexing_, still, movie, folder_id_, root_, reserved);
  ASSERT_TRUE(pair) << pair.error();
  // Both files take the same number. With different numbers they would no longer share a stem and
  // would not be recognisable as a pair by name.
  EXPECT_EQ(pair->primary_target, root_ / "IMG_3(1).HEIC");
  EXPECT_EQ(pair->companion_target, root_ / "IMG_3(1).MOV");
  EXPECT_TRUE(reserved.count("img_3(1)"));
  auto raws = fileops::import_file_pair(*indexing_, raw, jpeg, folder_id_, root_, reserved);
  ASSERT_TRUE(raws) << raws.error();
  EXPECT_EQ(testkit::read_file(root_ / "IMG_7.xmp"), "<shared/>");
  // The sidecar belongs to the stem that RAW and JPEG share; it is copied and listed once.
  EXPECT_EQ(raws->sidecars, std::vector<fs::path>{root_ / "IMG_7.xmp"});
  EXPECT_EQ(fs::last_write_time(root_ / "IMG_7.CR2"), fs::last_write_time(raw));
  EXPECT_EQ(rows(), "IMG_1(1).JPG IMG_1(2).JPG IMG_2(1).JPG IMG_3(1).HEIC IMG_3(1).MOV IMG_5.JPG IMG_7.CR2 IMG_7.JPG");
  EXPECT_TRUE(fs::exists(src("IMG_7.xmp", "<shared/>")));

  // Undoing a pair removes its rows, copies and sidecar copies.
  fileops::rollback_imported_media(*raws);
  // The result of the import carries what the undo needs: the two targets and the sidecar copies.
  EXPECT_FALSE(fs::exists(root_ / "IMG_7.CR2") || fs::exists(root_ / "IMG_7.JPG") || fs::exists(root_ / "IMG_7.xmp"));
  // The six files imported earlier stay untouched.
  EXPECT_EQ(rows(), "IMG_1(1).JPG IMG_1(2).JPG IMG_2(1).JPG IMG_3(1).HEIC IMG_3(1).MOV IMG_5.JPG");
}

TEST_F(ImportCopy, RefusedSourcesCreateNothing) {
  const fs::path text = src("notes.txt"), online = src("cloud.JPG");
  // Stands in for the platform's cloud check until the end of the test and reports just the marked
  // path as online-only.
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(online);
  platform::ScopedCloudPlaceholders provider(fake);
  const auto before = album_tree();
  const std::pair<fs::path, std::string> cases[] = {
      {text, "Unsupported file type: " + text.string()},
      {online, "File is online-only. Download it in your cloud storage app first: " + online.string()},
      {source_ / "missing.JPG", "No such file or directory (os error 2)"},
  };
  for (const auto& [path, message] : cases) {
    auto r = fileops::import_file_with_sidecars(*indexing_, path, folder_id_, root_);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), message);
  }
  // An empty set is enough, as the pair is refused before a name is needed. The message names the
  // still, the one file of the two that is marked.
  fileops::ReservedStems reserved;
  auto pair = fileops::import_file_pair(*indexing_, online, src("cloud.MOV"), folder_id_, root_, reserved);
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error(), "File is online-only. Download it in your cloud storage app first: " + online.string());
  EXPECT_EQ(album_tree(), before);
  EXPECT_EQ(rows(), "<null>");
}

// Fails the n-th step of one kind on this thread.
struct ImportCopyFault {
  // The kind of step to fail. With an empty step and nth 0, as in the row cases below, no fault is
  // injected.
  std::string step;
  int nth = 1;
  // Shared between copies of this object, so the count goes on if the fault hook stores a copy. It
  // also lets the const call operator count.
  std::shared_ptr<int> seen = std::make_shared<int>(0);
  // Only steps of the wanted kind are counted, and only the n-th fails: with "copy" and 2 the
  // first copy gets 0, the second EIO and a third 0 again.
  int operator()(std::string_view s) const { return s == step && ++*seen == nth ? EIO : 0; }
};

TEST_F(ImportCopy, AFailedStepLeavesNothingBehind) {
  // The album starts with a registered file, so a cleanup that removes too much is noticed too.
  testkit::write_file(root_ / "keep.JPG", "an album file");
  ASSERT_TRUE(fileops::register_imported_file(*indexing_, root_ / "keep.JPG", folder_id_));
  const fs::path lone = src("IMG_1.JPG");
  src("IMG_1.JPG.xmp", "<one/>");
  const fs::path still = src("IMG_2.HEIC"), movie = src("IMG_2.MOV", kLiveX);
  src("IMG_2.xmp", "<two/>");
  src("IMG_2.MOV.xmp", "<movie/>");
  // Taken once, after the last source is written; each case below is compared with the same three
  // snapshots.
  const auto album_before = album_tree(), source_before = source_tree();
  const std::string rows_before = rows();

  // A row write fails through a trigger on the file table.
  auto fail_rows = [&](const std::string& like) {
    // The pattern picks the row to refuse: "%" any name, "%.HEIC" the pair's still, "%.MOV" its
    // video alone. RAISE(ABORT) undoes the failing statement only, so whatever was done before it
    // is left for the import to take back.
    exec("CREATE TRIGGER import_copy_fail BEFORE INSERT ON afiles WHEN NEW.name LIKE '" + like +
         "' BEGIN SELECT RAISE(ABORT, 'injected row failure'); END");
  };
  struct Case {
    std::string name, fault_step;
    int nth;
    std::string row_like;  // fails rows whose name is LIKE this
    bool pair;
  };
  // The pair has two sidecars, IMG_2.xmp and IMG_2.MOV.xmp, so failing the second "xmp-target"
  // leaves both copies and one finished sidecar to remove.
  const Case cases[] = {
      {"lone copy", "copy", 1, "", false},          {"lone sidecar temp", "xmp-temp", 1, "", false},
      {"lone sidecar target", "xmp-target", 1, "", false}, {"lone row", "", 0, "%", false},
      {"pair primary copy", "copy", 1, "", true},   {"pair companion copy", "copy", 2, "", true},
      {"pair second sidecar", "xmp-target", 2, "", true},  {"pair primary row", "", 0, "%.HEIC", true},
      {"pair companion row", "", 0, "%.MOV", true},
  };
  for (const Case& c : cases) {
    if (!c.row_like.empty()) fail_rows(c.row_like);
    std::string error;
    {
      // The faults end with this block, before the trigger is dropped and the folders are read, so
      // the checks themselves run undisturbed.
      utils::ScopedIoFaults faults(ImportCopyFault{c.fault_step, c.nth});
      ::testing::internal::CaptureStderr();
      if (c.pair) {
        fileops::ReservedStems reserved;
        auto r = fileops::import_file_pair(*indexing_, still, movie, folder_id_, root_, reserved);
        // A success leaves the text empty, which the check after the block reports under the
        // case's name.
        error = r ? "" : r.error();
      } else {
        auto r = fileops::import_file_with_sidecars(*indexing_, lone, folder_id_, root_);
        error = r ? "" : r.error();
      }
      ::testing::internal::GetCapturedStderr();
    }
    // Dropped before the next round, which would otherwise meet a trigger of the same name or have
    // its rows refused.
    if (!c.row_like.empty()) exec("DROP TRIGGER import_copy_fail");
    EXPECT_FALSE(error.empty()) << c.name;
    if (c.fault_step == "copy" && !c.pair) {
      EXPECT_EQ(error, "Failed to copy file: Input/output error (os error 5)");
    }
    if (!c.row_like.empty()) {
      // The import may add words of its own around the database's message, so only the injected
      // part is looked for.
      EXPECT_NE(error.find("injected row failure"), std::string::npos) << c.name << ": " << error;
    }
    // A clean result also matters for the following case, which starts from this state and expects
    // the same names to be free.
    EXPECT_EQ(album_tree(), album_before) << c.name;
    EXPECT_EQ(rows(), rows_before) << c.name;
    EXPECT_EQ(source_tree(), source_before) << c.name;
  }
}

TEST(ImportNames, NumberedVariants) {
  // The number goes before the last extension only, so x.tar.gz becomes x.tar(3).gz. A leading dot
  // starts no extension, and a number already in the name is kept, not replaced.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/IMG.JPG", "/a/IMG(3).JPG"}, {"/a/notes", "/a/notes(3)"}, {"/a/.hidden", "/a/.hidden(3)"},
      {"/a/IMG(1).JPG", "/a/IMG(1)(3).JPG"}, {"/a/x.tar.gz", "/a/x.tar(3).gz"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(fileops::unique_name_variant(path, 3).string(), want) << path;
  // Number 0 gives the path back unchanged.
  EXPECT_EQ(fileops::unique_name_variant("/a/IMG.JPG", 0).string(), "/a/IMG.JPG");
}

}  // namespace
}  // namespace vyx
