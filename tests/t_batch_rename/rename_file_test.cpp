// Renaming one file: its companion file, Apple and XMP sidecars and rows follow; a taken target
// refuses before anything moves; a failing row update puts every name back; the command refuses
// names it cannot use and rows that no longer match.
#include <gtest/gtest.h>

#include "rename_env.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::rename_test {
namespace {

using fileops::rename_file;

// Works on one Live Photo group: live_photo() lays it out, rename() runs the operation and
// expect_unchanged() compares files, rows and the record folder with that layout. The comparison
// covers the whole folder, so a test that plants an extra file must delete it first.
class RenameFile : public RenameLibrary {
 protected:
  // IMG_1.HEIC (row 1) with its Live Photo video IMG_1.MOV (row 2), IMG_1.aae, IMG_1.HEIC.AAE
  // and IMG_1.HEIC.xmp; other.jpg (row 3) stays as it is.
  void live_photo() {
    file(a_ / "IMG_1.HEIC", 1'600'000'001, 1, "live_photo", 2);
    file(a_ / "IMG_1.MOV", 1'600'000'002, 2);
    file(a_ / "IMG_1.aae", 1'600'000'003);
    file(a_ / "IMG_1.HEIC.AAE", 1'600'000'004);
    file(a_ / "IMG_1.HEIC.xmp", 1'600'000'005);
    file(a_ / "other.jpg", 1'600'000'006, 3);
  }
  // Runs rename_file and keeps what it wrote.
  Result<std::optional<std::string>> rename(std::int64_t id, const fs::path& path, const std::string& name,
                                            platform::FileSteps steps = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = rename_file(id, path, name, run(std::move(steps)));
    // Both texts are replaced by each call, so a test reads the output of its latest rename.
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // This is in the byte order of names_in(): "IMG_1.MOV" comes before "IMG_1.aae" because 'M'
  // sorts before 'a'.
  const std::vector<std::string> kOld = {"IMG_1.HEIC", "IMG_1.HEIC.AAE", "IMG_1.HEIC.xmp", "IMG_1.MOV", "IMG_1.aae",
                                         "other.jpg"};
  void expect_unchanged() {
    EXPECT_EQ(names_in(a_), kOld);
    EXPECT_EQ(row_name(1), "IMG_1.HEIC");
    EXPECT_EQ(row_name(2), "IMG_1.MOV");
    // The seeded "old-" values would be gone if a row had been rewritten and only its name put
    // back.
    EXPECT_EQ(row_pinyin(1), "old-IMG_1.HEIC");
    EXPECT_EQ(row_pinyin(2), "old-IMG_1.MOV");
    EXPECT_TRUE(names_in(fileops::op_record_folder(app_data_, library_)).empty()) << "no record left";
  }
  std::string out_, err_;
};

TEST_F(RenameFile, ALivePhotoTakesItsVideoSidecarsAndRowsAlong) {
  live_photo();
  auto r = rename(1, a_ / "IMG_1.HEIC", "Trip.HEIC");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (a_ / "Trip.HEIC").string());
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"Trip.HEIC", "Trip.HEIC.AAE", "Trip.HEIC.xmp", "Trip.MOV",
                                                     "Trip.aae", "other.jpg"}));
  // "bytes of IMG_1.MOV" is 18 characters long. Finding it under the new name shows that the
  // video's own content moved there.
  EXPECT_EQ(testkit::read_file(a_ / "Trip.MOV").substr(0, 18), "bytes of IMG_1.MOV");
  EXPECT_EQ(row_name(1), "Trip.HEIC");
  EXPECT_EQ(row_name(2), "Trip.MOV");
  // The seeded "old-IMG_1.HEIC" has been replaced by a value made from the new name, here its
  // lower-case form.
  EXPECT_EQ(row_pinyin(1), "trip.heic");
  EXPECT_EQ(row_name(3), "other.jpg");
  EXPECT_EQ(out_, "File renamed successfully: " + (a_ / "Trip.HEIC").string() + "\n");
  EXPECT_TRUE(names_in(fileops::op_record_folder(app_data_, library_)).empty());
}

TEST_F(RenameFile, ATakenTargetRefusesBeforeAnythingMoves) {
  struct Case {
    const char* taken;
    const char* line;
  };
  // The main file has a message of its own, while the video and the .aae share the sidecar one.
  for (const Case& c : {Case{"Trip.HEIC", "Target file already exists: "}, Case{"Trip.MOV", "Target sidecar already exists: "},
                        Case{"Trip.aae", "Target sidecar already exists: "}}) {
    SCOPED_TRACE(c.taken);
    // The cases share one fixture object, and live_photo() inserts rows 1 to 3 again, so the rows
    // of the previous case have to go first.
    fresh_library();
    live_photo();
    // The file is planted without a row, so only the folder can reveal that the name is taken.
    file(a_ / c.taken, 1'500'000'000);
    auto r = rename(1, a_ / "IMG_1.HEIC", "Trip.HEIC");
    // A refusal of this kind is a successful result that holds no path, with the reason on stderr.
    // Both layers need a check: r for an error, *r for the null answer.
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << "null answer";
    EXPECT_EQ(err_, c.line + (a_ / c.taken).string() + "\n");
    fs::remove(a_ / c.taken);
    expect_unchanged();
  }
}

// A taken XMP name differs from the other taken targets: the call returns an error instead of a
// null answer.
TEST_F(RenameFile, AnExistingXmpTargetIsAnErrorBeforeAnyFileMoves) {
  live_photo();
  file(a_ / "Trip.HEIC.xmp", 1'500'000'000);
  auto r = rename(1, a_ / "IMG_1.HEIC", "Trip.HEIC");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Destination XMP already exists: " + (a_ / "Trip.HEIC.xmp").string());
  fs::remove(a_ / "Trip.HEIC.xmp");
  expect_unchanged();
}

// Each sidecar keeps the spelling of its own extension, so .aae and .AAE lead to two separate
// targets. The test needs a file system that tells case apart, since otherwise the two sources
// would be a single file.
TEST_F(RenameFile, TwoSidecarsWhoseTargetsDifferOnlyInCaseAreBothRenamed) {
  file(a_ / "IMG_1.JPG", 1'600'000'001, 1);
  file(a_ / "IMG_1.aae", 1'600'000'002);
  file(a_ / "IMG_1.AAE", 1'600'000'003);
  auto r = rename(1, a_ / "IMG_1.JPG", "Trip.JPG");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"Trip.AAE", "Trip.JPG", "Trip.aae"}));
  EXPECT_EQ(testkit::read_file(a_ / "Trip.AAE").substr(0, 18), "bytes of IMG_1.AAE");
}

TEST_F(RenameFile, AFailingRowUpdatePutsEveryNameBack) {
  live_photo();
  // The trigger fires on an UPDATE that sets name and aborts it, so the rename fails at its row
  // update. Its text "renames refused" is what the test looks for in stderr.
  exec("CREATE TRIGGER no_renames BEFORE UPDATE OF name ON afiles BEGIN SELECT RAISE(ABORT, 'renames refused'); END");
  auto r = rename(1, a_ / "IMG_1.HEIC", "Trip.HEIC");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_NE(err_.find("Error while renaming file group in DB: renames refused"), std::string::npos) << err_;
  exec("DROP TRIGGER no_renames");
  expect_unchanged();
}

TEST_F(RenameFile, TheSameNameAndACaseOnlyChangeSucceed) {
  live_photo();
  file(a_ / "Trip.MOV", 1'600'000'009, 4);  // unrelated file
  // The same name: nothing that keeps its name moves.
  auto same = rename(1, a_ / "IMG_1.HEIC", "IMG_1.HEIC");
  ASSERT_TRUE(same && *same) << err_;
  EXPECT_EQ(*same, (a_ / "IMG_1.HEIC").string());
  // Seven entries are the six of live_photo() plus Trip.MOV.
  EXPECT_EQ(names_in(a_).size(), 7u);
  // Letter case alone.
  auto lower = rename(1, a_ / "IMG_1.HEIC", "img_1.HEIC");
  ASSERT_TRUE(lower && *lower) << err_;
  // Trip.MOV now comes first because 'T' sorts before 'i'. The video and all three sidecars follow
  // the change of case too.
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"Trip.MOV", "img_1.HEIC", "img_1.HEIC.AAE", "img_1.HEIC.xmp",
                                                     "img_1.MOV", "img_1.aae", "other.jpg"}));
  EXPECT_EQ(row_name(1), "img_1.HEIC");
  EXPECT_EQ(row_name(2), "img_1.MOV");
}

TEST_F(RenameFile, AFileThatAppearsAtATargetAfterTheChecksIsNeverReplaced) {
  live_photo();
  bool planted = false;
  platform::FaultPlan plan;
  // This hook plants a foreign file at the target just before the rename puts its own file there,
  // which is too late for the earlier check to see it. The flag limits it to one planting, and the
  // name test leaves the other members of the group alone.
  plan.before_publish = [&](const fs::path& target) {
    if (planted || target.filename() != "Trip.HEIC") return;
    planted = true;
    testkit::write_file(target, "someone else's file");
  };
  auto r = rename(1, a_ / "IMG_1.HEIC", "Trip.HEIC", platform::FileSteps(plan));
  ASSERT_TRUE(r) << r.error();
  // The collision is answered with null, like a target that was taken from the start, and the
  // group goes back to its old names.
  EXPECT_FALSE(*r);
  EXPECT_EQ(testkit::read_file(a_ / "Trip.HEIC"), "someone else's file");
  fs::remove(a_ / "Trip.HEIC");
  expect_unchanged();
}

TEST_F(RenameFile, ARowThatIsMissingOrElsewhereIsRefused) {
  live_photo();
  // No row has id 9. Row 3 below does exist but belongs to other.jpg, so the id and the path
  // disagree. Both are errors, not null answers.
  auto missing = rename(9, a_ / "IMG_1.HEIC", "Trip.HEIC");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File is not in the library: " + (a_ / "IMG_1.HEIC").string());
  auto moved = rename(3, a_ / "IMG_1.HEIC", "Trip.HEIC");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "File moved or renamed since it was listed: " + (a_ / "IMG_1.HEIC").string());
  expect_unchanged();
}

// Sends the request through the command layer with JSON arguments, so the check of the new name is
// exercised as well as the rename.
class RenameFileCommand : public RenameFile {
 protected:
  cmds::TestTransport transport_;
};

TEST_F(RenameFileCommand, NamesItCannotUseAreRefusedWithNothingChanged) {
  live_photo();
  // The name with a NUL needs the explicit length 3, or the string would stop after "x". The long
  // one has 252 + 4 = 256 bytes, one more than the usual limit of 255 for a file name.
  for (const std::string& bad : {std::string("a/b.jpg"), std::string(".."), std::string("."), std::string(""),
                                 std::string("x\0y", 3), std::string(252, 'n') + ".jpg", std::string("Trip.")}) {
    SCOPED_TRACE(bad);
    auto a = transport_.call("rename_file",
                             {{"fileId", 1}, {"filePath", (a_ / "IMG_1.HEIC").string()}, {"newName", bad}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Invalid new file name: " + bad);
  }
  // One check after the loop is enough, because a change made by any of the names would still show
  // here.
  expect_unchanged();
  ::testing::internal::CaptureStdout();
  // The same request with a usable name succeeds on the same files, so the refusals above were due
  // to the names alone.
  auto good = transport_.call("rename_file",
                              {{"fileId", 1}, {"filePath", (a_ / "IMG_1.HEIC").string()}, {"newName", "Trip.HEIC"}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(good.ok) << good.json;
  EXPECT_EQ(good.value(), (a_ / "Trip.HEIC").string());
  EXPECT_EQ(row_name(2), "Trip.MOV");
}

}  // namespace
}  // namespace vyx::rename_test
