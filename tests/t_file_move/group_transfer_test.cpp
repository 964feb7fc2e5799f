// The group operations on a temporary library: which files travel together, the names they get,
// the rows that follow, the refusals of a stale listing, and the undo of a database failure.
#include <gtest/gtest.h>

#include "group_env.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {
namespace {

using Names = std::vector<std::string>;

// Moves, copies and moves out small groups of files in a temporary library, then compares the
// names on disk, the rows of afiles and whether a record is left. Two builders lay down a Live
// Photo and a RAW+JPEG pair under fixed row ids, which the tests use again in args, place and
// their SQL. Loops that change the library call reset_library before each round, since every round
// uses the same ids and names. Failures are injected through the run's point hook, which answers
// an errno at a named point, or through a fault plan for the disk steps.
class GroupTransfer : public GroupLibrary {
 protected:
  // IMG_1.HEIC (row 1) with its video IMG_1.MOV (row 2), an Apple sidecar and an XMP sidecar.
  void live_photo(const fs::path& dir, std::int64_t folder) {
    // Only the photo's row names its partner, here row 2; the video's row is added without a link
    // back, so the pair has to be known from the photo.
    file(dir / "IMG_1.HEIC", 1, folder, "live_photo", 2);
    file(dir / "IMG_1.MOV", 2, folder);
    // Without an id no row is added: the copy test counts two rows in afiles for these four files.
    file(dir / "IMG_1.aae");
    file(dir / "IMG_1.HEIC.xmp");
  }
  // IMG_2.CR2 (row 3) paired with IMG_2.JPG (row 4).
  void raw_pair() {
    file(a_ / "IMG_2.CR2", 3, 1, "raw_jpeg_pair", 4);
    file(a_ / "IMG_2.JPG", 4, 1);
  }
};

TEST_F(GroupTransfer, ALivePhotoIntoAFolderHoldingItsNameTakesTheNextFreeNameForTheWholeGroup) {
  live_photo(a_, 1);
  // Takes the plain name in the destination, so the move has to look for a free one.
  file(b_ / "IMG_1.HEIC", 10, 2);
  // The arguments are the file's row id, its path as listed, the destination folder's row id and
  // its path. Optional ones follow: what to do about a taken name ("keep" or "replace") and
  // whether pairs are grouped.
  auto moved = move(args(1, a_ / "IMG_1.HEIC", 2, b_));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (b_ / "IMG_1(1).HEIC").string());
  // The stem IMG_1 becomes IMG_1(1) for the whole group: IMG_1.aae turns into IMG_1(1).aae, and
  // IMG_1.HEIC.xmp, named after the full file name, into IMG_1(1).HEIC.xmp. The list is in byte
  // order: "(" before ".", capitals before small letters.
  EXPECT_EQ(names(b_), (Names{"IMG_1(1).HEIC", "IMG_1(1).HEIC.xmp", "IMG_1(1).MOV", "IMG_1(1).aae", "IMG_1.HEIC"}));
  EXPECT_EQ(names(a_), Names{});
  EXPECT_EQ(place(1), "2/IMG_1(1).HEIC");
  EXPECT_EQ(place(2), "2/IMG_1(1).MOV");
  // The sort key is derived from the name, so a row that is renamed needs a new key or it would
  // sort under its old name.
  EXPECT_EQ(scalar<std::string>("SELECT name_pinyin FROM afiles WHERE id = 2"),
            utils::pinyin_sort_key(utils::unicode_lower("IMG_1(1).MOV")));
  // The contents name the path a file was made at, which shows that the file already here was not
  // overwritten.
  EXPECT_EQ(testkit::read_file(b_ / "IMG_1.HEIC"), "bytes of " + (b_ / "IMG_1.HEIC").string());
  EXPECT_FALSE(records_left());
}

TEST_F(GroupTransfer, ACompanionTargetThatIsTakenRejectsTheCandidate) {
  live_photo(a_, 1);
  file(b_ / "IMG_1.HEIC", 10, 2);
  // On disk but without a row: a candidate name has to be checked against the files in the folder,
  // and for each companion, not for the photo alone.
  file(b_ / "IMG_1(1).MOV");
  auto moved = move(args(1, a_ / "IMG_1.HEIC", 2, b_));
  ASSERT_TRUE(moved) << moved.error();
  // The next candidate adds a suffix to the rejected one instead of counting up: IMG_1, then
  // IMG_1(1), then IMG_1(1)(1), not IMG_1(2).
  EXPECT_EQ(*moved, (b_ / "IMG_1(1)(1).HEIC").string());
  EXPECT_EQ(place(2), "2/IMG_1(1)(1).MOV");
  EXPECT_TRUE(fs::exists(b_ / "IMG_1(1)(1).aae"));
}

TEST_F(GroupTransfer, ARawFileTakesItsJpegOnlyWhenPairsAreGrouped) {
  for (bool grouped : {false, true}) {
    reset_library();
    raw_pair();
    auto moved = move(args(3, a_ / "IMG_2.CR2", 2, b_, "keep", grouped));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(place(3), "2/IMG_2.CR2");
    // The row must agree with the disk in both rounds: ungrouped, the JPEG keeps folder 1 and
    // stays in a_; grouped, it follows to folder 2.
    EXPECT_EQ(place(4), grouped ? "2/IMG_2.JPG" : "1/IMG_2.JPG") << grouped;
    EXPECT_EQ(names(a_), grouped ? Names{} : Names{"IMG_2.JPG"});
  }
}

TEST_F(GroupTransfer, ReplacingALibraryFileDeletesItsRowsInTheSameTransaction) {
  file(a_ / "IMG_1.HEIC", 1, 1);
  file(b_ / "IMG_1.HEIC", 10, 2, "live_photo", 11);
  file(b_ / "IMG_1.MOV", 11, 2);
  // Thumbnail rows for both halves of the photo to be replaced, so the count of athumbs below
  // shows whether each half was cleaned up.
  thumb_row(10, "k10");
  thumb_row(11, "k11");
  auto moved = move(args(1, a_ / "IMG_1.HEIC", 2, b_, "replace"));
  ASSERT_TRUE(moved) << moved.error();
  // The contents name the path in a_, so these are the moved bytes and not those of the replaced
  // file.
  EXPECT_EQ(testkit::read_file(b_ / "IMG_1.HEIC"), "bytes of " + (a_ / "IMG_1.HEIC").string());
  EXPECT_EQ(place(1), "2/IMG_1.HEIC");
  EXPECT_EQ(place(10), "gone");
  // The replaced photo's partner loses its row as well, while IMG_1.MOV itself stays on disk, as
  // the name list below shows.
  EXPECT_EQ(place(11), "gone");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM athumbs"), 0);
  EXPECT_EQ(names(b_), (Names{"IMG_1.HEIC", "IMG_1.MOV"}));  // no backup left
  EXPECT_FALSE(records_left());
}

TEST_F(GroupTransfer, ACompanionWithoutExtensionStays) {
  // Row 5 names row 6 as its partner, a file called just IMG_3. A companion's new name is the new
  // stem plus its own extension, and this one has none.
  file(a_ / "IMG_3.HEIC", 5, 1, "live_photo", 6);
  file(a_ / "IMG_3", 6, 1);
  ASSERT_TRUE(move(args(5, a_ / "IMG_3.HEIC", 2, b_)));
  EXPECT_EQ(names(a_), Names{"IMG_3"});
  EXPECT_EQ(place(6), "1/IMG_3");
}

TEST_F(GroupTransfer, TheCachedThumbnailFollowsOnlyWhenBothAlbumsAreKnown) {
  const std::string library = cache::get_current_library_key();
  // The album id is part of the cache path, so a thumbnail has to change place when its file
  // changes album.
  auto cached = [&](std::int64_t album) {
    return *cache::build_thumbnail_cache_path(library, album, "k1", cache::THUMBNAIL_CACHE_EXTENSIONS[0]);
  };
  for (std::int64_t from_folder : {1, 4}) {  // album 1, then no album
    reset_library();
    file((from_folder == 1 ? a_ : n_) / "IMG_5.JPG", 1, from_folder);
    thumb_row(1, "k1");
    // A file whose folder has no album has its thumbnail under album 0.
    const fs::path old_place = cached(from_folder == 1 ? 1 : 0);
    testkit::write_file(old_place, "thumbnail");
    auto moved = move(args(1, (from_folder == 1 ? a_ : n_) / "IMG_5.JPG", 3, c_));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(place(1), "3/IMG_5.JPG");
    // Folder 3 belongs to album 2. From album 1 the cached file moves there; from no album it
    // stays where it was.
    EXPECT_EQ(fs::exists(cached(2)), from_folder == 1) << from_folder;
    EXPECT_EQ(fs::exists(old_place), from_folder != 1) << from_folder;
    // Both places are cleared after each round, and the error code lets the missing one pass
    // without an exception. A thumbnail left under album 2 by the first round would break the
    // second round's check that none is there.
    std::error_code ec;
    fs::remove(old_place, ec);
    fs::remove(cached(2), ec);
  }
}

TEST_F(GroupTransfer, MovingAJpegOutClearsItsRawPartnersPairing) {
  raw_pair();
  // The folder id is 0 because the destination lies outside the library.
  auto moved = move_out(args(4, a_ / "IMG_2.JPG", 0, out_));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (out_ / "IMG_2.JPG").string());
  EXPECT_EQ(place(4), "gone");
  EXPECT_EQ(place(3), "1/IMG_2.CR2");
  // One count checks three things: row 3 is still there, its subtype is cleared and so is its
  // partner id, which would otherwise point at the deleted row 4.
  EXPECT_EQ(scalar<std::int64_t>(
                "SELECT COUNT(*) FROM afiles WHERE id = 3 AND media_subtype IS NULL AND live_photo_video_id IS NULL"),
            1);
}

TEST_F(GroupTransfer, TheLastUserOfASharedSidecarMovedOutLeavesNothingOfIt) {
  raw_pair();
  file(a_ / "IMG_2.xmp");
  ASSERT_TRUE(move_out(args(4, a_ / "IMG_2.JPG", 0, out_)));
  // The RAW file still uses the sidecar: the JPEG took a copy under its own name.
  EXPECT_EQ(names(a_), (Names{"IMG_2.CR2", "IMG_2.xmp"}));
  // No other file of the stem is left in a_ now, so the sidecar leaves with the RAW file. In out_
  // it joins the JPEG's copy, and one IMG_2.xmp remains instead of two files.
  ASSERT_TRUE(move_out(args(3, a_ / "IMG_2.CR2", 0, out_)));
  EXPECT_EQ(names(a_), Names{});
  // IMG_2.JPG answers to the stem there with the JPEG's unchanged copy: the two share the
  // sidecar again.
  EXPECT_EQ(names(out_), (Names{"IMG_2.CR2", "IMG_2.JPG", "IMG_2.xmp"}));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM afiles"), 0);
}

// A RAW+JPEG pair moved as two files (pairs not grouped), one after the other in one batch: their
// shared sidecar ends as one file where both end in one folder, and as a copy for each where they
// part. A copy changed in between, or a second move that fails, keeps every sidecar there is.
TEST_F(GroupTransfer, ASharedSidecarSplitByTwoMovesJoinsAgainInTheFolderBothReach) {
  // The lists a, b and c are the names expected in the three folders afterwards. The flag apart
  // sends the second file to c_ instead of b_, edit_copy rewrites the sidecar copy between the
  // moves, and fail_second makes the second commit fail.
  struct Case {
    const char* name;
    bool jpeg_first, apart, edit_copy, fail_second;
    Names a, b, c;
  };
  const Case cases[] = {
      {"RAW first", false, false, false, false, {}, {"IMG_2.CR2", "IMG_2.JPG", "IMG_2.xmp"}, {}},
      {"JPEG first", true, false, false, false, {}, {"IMG_2.CR2", "IMG_2.JPG", "IMG_2.xmp"}, {}},
      {"apart", false, true, false, false, {}, {"IMG_2.CR2", "IMG_2.CR2.xmp"}, {"IMG_2.JPG", "IMG_2.xmp"}},
      {"copy edited", false, false, true, false, {}, {"IMG_2.CR2", "IMG_2.CR2.xmp", "IMG_2.JPG", "IMG_2.JPG.xmp"}, {}},
      {"second fails", false, false, false, true, {"IMG_2.JPG", "IMG_2.xmp"}, {"IMG_2.CR2", "IMG_2.CR2.xmp"}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    reset_library();
    raw_pair();
    testkit::write_file(a_ / "IMG_2.xmp", "<x:xmpmeta rating='3'/>");
    // Both moves share one cache, so the second has to find the first one's results through it.
    DirIndexCache batch;
    const std::int64_t first = k.jpeg_first ? 4 : 3, second = k.jpeg_first ? 3 : 4;
    const fs::path first_path = a_ / (k.jpeg_first ? "IMG_2.JPG" : "IMG_2.CR2");
    const fs::path second_path = a_ / (k.jpeg_first ? "IMG_2.CR2" : "IMG_2.JPG");
    ASSERT_TRUE(move_file_group(args(first, first_path, 2, b_), batch, env()));
    // The copy bears the RAW file's name because the RAW moves first in this case; an edited case
    // with the JPEG first would need the other name. Rating 5 no longer equals the original's 3,
    // so the two are not joined.
    if (k.edit_copy) testkit::write_file(b_ / "IMG_2.CR2.xmp", "<x:xmpmeta rating='5'/>");
    FileOpRun second_env = env();
    // An errno from the hook fails the step at that point and 0 lets it go on. The hook is set on
    // the second run's own settings, so the first move is not affected.
    if (k.fail_second) second_env.point = [](std::string_view p) { return p == "db-commit" ? EIO : 0; };
    auto moved = move_file_group(k.apart ? args(second, second_path, 3, c_) : args(second, second_path, 2, b_), batch,
                                 second_env);
    EXPECT_EQ(moved.has_value(), !k.fail_second);
    EXPECT_EQ(names(a_), k.a);
    EXPECT_EQ(names(b_), k.b);
    EXPECT_EQ(names(c_), k.c);
    const fs::path shared = k.fail_second ? a_ / "IMG_2.xmp" : (k.apart ? c_ : b_) / "IMG_2.xmp";
    if (!k.edit_copy) EXPECT_EQ(testkit::read_file(shared), "<x:xmpmeta rating='3'/>");
    if (k.edit_copy) EXPECT_EQ(testkit::read_file(b_ / "IMG_2.CR2.xmp"), "<x:xmpmeta rating='5'/>");
    EXPECT_FALSE(records_left());
  }
}

TEST_F(GroupTransfer, ACopyOfALibraryLivePhotoTakesItsGroupAndAddsNoRow) {
  live_photo(a_, 1);
  // No row id is passed for a copy, so the group has to be found from the source path.
  auto copied = copy(args(0, a_ / "IMG_1.HEIC", 0, c_));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(names(c_), (Names{"IMG_1.HEIC", "IMG_1.HEIC.xmp", "IMG_1.MOV", "IMG_1.aae"}));
  EXPECT_EQ(names(a_), (Names{"IMG_1.HEIC", "IMG_1.HEIC.xmp", "IMG_1.MOV", "IMG_1.aae"}));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM afiles"), 2);
  EXPECT_EQ(place(1), "1/IMG_1.HEIC");
  EXPECT_FALSE(records_left());
}

TEST_F(GroupTransfer, ACopyFromOutsideTheLibraryTakesItsAppleSidecarUnderTheFreeName) {
  file(out_ / "IMG_1.JPG");
  file(out_ / "IMG_1.aae");
  file(c_ / "IMG_1.JPG");
  auto copied = copy(args(0, out_ / "IMG_1.JPG", 0, c_));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (c_ / "IMG_1(1).JPG").string());
  EXPECT_EQ(names(c_), (Names{"IMG_1(1).JPG", "IMG_1(1).aae", "IMG_1.JPG"}));
  EXPECT_EQ(testkit::read_file(c_ / "IMG_1.JPG"), "bytes of " + (c_ / "IMG_1.JPG").string());
}

TEST_F(GroupTransfer, ATakenSidecarTargetMovesTheCopyOnOrRefusesItWithReplace) {
  file(out_ / "IMG_4.JPG");
  file(out_ / "IMG_4.JPG.xmp");
  file(c_ / "IMG_4.JPG.xmp");
  // Replacing covers the main file and not a sidecar in its way: the copy is refused before
  // anything lands in c_.
  auto refused = copy(args(0, out_ / "IMG_4.JPG", 0, c_, "replace"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Destination XMP already exists: " + (c_ / "IMG_4.JPG.xmp").string());
  EXPECT_EQ(names(c_), Names{"IMG_4.JPG.xmp"});
  // IMG_4.JPG itself is free in c_, but its sidecar's name is taken, so the pair goes on to
  // IMG_4(1) together.
  auto copied = copy(args(0, out_ / "IMG_4.JPG", 0, c_));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(names(c_), (Names{"IMG_4(1).JPG", "IMG_4(1).JPG.xmp", "IMG_4.JPG.xmp"}));
}

// A listing the interface made before the library changed under it is refused before anything
// moves: the row of the file, its path and the destination folder's row must be as listed.
TEST_F(GroupTransfer, AStaleListingIsRefusedAndNothingMoves) {
  live_photo(a_, 1);
  file(a_ / "IMG_7.JPG");  // a file without a row
  struct Case {
    const char* name;
    bool out;
    GroupTransferArgs a;
    std::string error;
  };
  // Each case breaks one part of the listing: row 1 is IMG_1.HEIC and not IMG_7.JPG, rows 99 and
  // 77 do not exist, and folder 2 is b_, not c_.
  const Case cases[] = {
      {"stale path", false, args(1, a_ / "IMG_7.JPG", 2, b_),
       "File moved or renamed since it was listed: " + (a_ / "IMG_7.JPG").string()},
      {"missing row", false, args(99, a_ / "IMG_7.JPG", 2, b_),
       "File is not in the library: " + (a_ / "IMG_7.JPG").string()},
      {"changed folder", false, args(1, a_ / "IMG_1.HEIC", 2, c_),
       "Destination folder changed since it was listed: " + c_.string()},
      {"missing folder", false, args(1, a_ / "IMG_1.HEIC", 77, b_),
       "Destination folder changed since it was listed: " + b_.string()},
      {"out, stale path", true, args(1, a_ / "IMG_7.JPG", 0, out_),
       "File moved or renamed since it was listed: " + (a_ / "IMG_7.JPG").string()},
      {"out, missing row", true, args(99, a_ / "IMG_7.JPG", 0, out_),
       "File is not in the library: " + (a_ / "IMG_7.JPG").string()},
  };
  // Taken once for all cases: a refusal changes nothing, so they share one library without a
  // reset.
  const auto before = testkit::snapshot({lib_, c_, out_});
  for (const auto& c : cases) {
    auto r = c.out ? move_out(c.a) : move(c.a);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(testkit::snapshot({lib_, c_, out_}), before) << c.name;
    EXPECT_EQ(place(1), "1/IMG_1.HEIC") << c.name;
    EXPECT_FALSE(records_left()) << c.name;
  }
}

// The database fails after every file is in its new place: all of them go back, and when the
// main file cannot go back the record stays for the next start, which finishes the undo.
TEST_F(GroupTransfer, ADatabaseFailureAfterTheDiskStepsPutsEveryFileBack) {
  const RowLookup rows = row_lookup();
  for (bool out : {false, true})
    for (bool undo_fails : {false, true}) {
      const std::string name = fmt::format("{}{}", out ? "move out" : "move", undo_fails ? ", undo fails" : "");
      reset_library();
      live_photo(a_, 1);
      const auto before = testkit::snapshot({lib_, c_, out_});
      // Off while the files move, so that the forward steps succeed; the disk hook holds a
      // reference to it and reads it at every step.
      bool failing = false;
      FileOpRun e = env(platform::FileSteps(platform::FaultPlan{
          .before = [&](platform::FsStep, const fs::path&) { return failing ? EACCES : 0; }, .after = {}, .before_publish = {}}));
      e.point = [&](std::string_view p) {
        if (p != "db-commit") return 0;
        // Switched on just before the commit fails, so the disk steps that follow, those of the
        // undo, are the ones refused.
        failing = undo_fails;
        return EIO;
      };
      DirIndexCache cache;
      ::testing::internal::CaptureStderr();
      auto r = out ? transfer_file_outside_library(args(1, a_ / "IMG_1.HEIC", 0, out_), cache, e)
                   : move_file_group(args(1, a_ / "IMG_1.HEIC", 2, b_), cache, e);
      ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(r) << name;
      const std::string prefix = out ? "Error while removing file from DB: " : "Error while moving file group in DB: ";
      EXPECT_TRUE(r.error().starts_with(prefix)) << name << ": " << r.error();
      EXPECT_EQ(r.error().find("; rollback also failed: ") != std::string::npos, undo_fails) << name << ": " << r.error();
      // The rows stay at the old place whether or not the files could go back, since the
      // transaction was not committed.
      EXPECT_EQ(place(1), "1/IMG_1.HEIC") << name;
      EXPECT_EQ(place(2), "1/IMG_1.MOV") << name;
      EXPECT_EQ(records_left(), undo_fails) << name;
      if (undo_fails) {
        ::testing::internal::CaptureStderr();
        // Runs with plain disk steps, as a later start would, and finishes the undo from the
        // record alone.
        auto report = recover_file_operations(platform::FileSteps{}, app_data_, library_, rows);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(report.undone, 1) << name;
        EXPECT_FALSE(records_left()) << name;
      }
      // Checked in every round: after a good undo at once, after a failed one once recovery has
      // run.
      EXPECT_EQ(testkit::snapshot({lib_, c_, out_}), before) << name;
    }
}

// The answer is true for an id in the group or already on the list. A new id gives false and is
// added, so 7 is listed once, and 1, a group member, not at all.
TEST_F(GroupTransfer, MarkFileIdSeenKeepsTheGroupAndRepeatsOut) {
  std::vector<std::int64_t> list;
  const std::set<std::int64_t> group{1, 2};
  EXPECT_TRUE(mark_file_id_seen(1, group, list));
  EXPECT_FALSE(mark_file_id_seen(7, group, list));
  EXPECT_TRUE(mark_file_id_seen(7, group, list));
  EXPECT_EQ(list, std::vector<std::int64_t>{7});
}

}  // namespace
}  // namespace vyx::fileops
