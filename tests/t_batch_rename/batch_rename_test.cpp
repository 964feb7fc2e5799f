// Batch renames: the name rules, the numbering, pairs and sidecars in the plan, the batch
// checks, the comparison with the confirmed preview, and the execution with names exchanged,
// a row changed underneath, and the commands' library check.
#include <gtest/gtest.h>

#include "rename_env.hpp"
#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::rename_test {
namespace {

using namespace batch_rename;

TEST(FileNameRules, EachRuleWithItsMessage) {
  const std::string invalid = "Enter a valid file name without path separators or trailing spaces/dots.";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // Reserved names are matched without regard to case and up to the first dot, so "Lpt3.tar.gz" is
  // refused, while "con_x", "com0" and "COM10.txt" are ordinary names. The emoji cases sit on both
  // sides of the length limit: 63 of them are 252 bytes, and 200 letters with 28 of them are 312
  // bytes or 256 UTF-16 units.
  const std::vector<Case> cases = {
      {"Trip", ""},
      {"Trip_001.jpg", ""},
      {"con_x", ""},
      {"com0", ""},
      {"COM10.txt", ""},
      {"\xe4\xb8\xad\xe5\x9b\xbd.jpg", ""},
      {"", invalid},
      {"   ", invalid},
      {"Trip ", invalid},
      {"Trip.", invalid},
      {".", invalid},
      {"..", invalid},
      {"a/b.jpg", invalid},
      {"a\\b", invalid},
      {"a:b", invalid},
      {"what?", invalid},
      {std::string("x\0y", 3), invalid},
      {"tab\there", invalid},
      {"c1\xc2\x85", invalid},  // U+0085
      {"con", "Reserved file name: con"},
      {"CON.jpg", "Reserved file name: CON.jpg"},
      {"Lpt3.tar.gz", "Reserved file name: Lpt3.tar.gz"},
      {"nul", "Reserved file name: nul"},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "The generated file name is too long."},
      // 128 characters from U+10000 up: 512 bytes, but first 256 UTF-16 units.
      {[] { std::string s; for (int i = 0; i < 63; ++i) s += "\xf0\x9f\x98\x80"; return s; }(), ""},
      {[] { std::string s(200, 'e'); for (int i = 0; i < 28; ++i) s += "\xf0\x9f\x98\x80"; return s; }(),
       "The generated file name is too long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_file_name(c.name);
    // `r.error()` is streamed only when the check fails, so it is not called on an accepted name.
    if (c.error.empty()) EXPECT_TRUE(r) << r.error();
    else EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error);
  }
}

// Fixture that adds the two halves of a rename to the library: `plan` computes names and problems
// without touching files, and `execute` carries the same request through.
class BatchRename : public RenameLibrary {
 protected:
  Result<RenamePlan> plan(const std::vector<std::int64_t>& ids, RenameOptions options) {
    return check_rename_selection(ids, options);
  }
  static std::vector<std::string> new_names(const RenamePlan& p) {
    std::vector<std::string> out;
    for (const auto& i : p.items) out.push_back(i.new_name);
    return out;
  }
  // The fresh plan's items are handed back as the confirmed preview, so the comparison passes
  // unless something changes between the two calls. A selection error ends it here; problems
  // listed in the plan's `errors` are left for `batch_rename_files` to refuse.
  Result<RenamePreview> execute(const std::vector<std::int64_t>& ids, RenameOptions options,
                                platform::FileSteps steps = {}) {
    auto preview = plan(ids, options);
    if (!preview) return fail(preview.error());
    return batch_rename_files(ids, options, preview->items, run(std::move(steps)));
  }
};

TEST_F(BatchRename, NumberingWithStartAndDigits) {
  // The third argument is the row id, so the files become rows 1 to 3 and the tests select them by
  // these numbers.
  for (int i = 1; i <= 3; ++i) file(a_ / ("IMG_" + std::to_string(i) + ".jpg"), 1'600'000'000 + i, i);
  struct Case {
    RenameOptions options;
    std::vector<std::string> names;
  };
  // The digits are a minimum width: with 2, number 9 becomes "09" while 10 and 11 stay as they
  // are, and 0 means no padding. The last case ends exactly at 4,294,967,295, the largest 32-bit
  // number.
  for (const Case& c : {Case{{"Trip", 1, 3}, {"Trip_001.jpg", "Trip_002.jpg", "Trip_003.jpg"}},
                        Case{{"Trip", 1, 0}, {"Trip_1.jpg", "Trip_2.jpg", "Trip_3.jpg"}},
                        Case{{"trip", 9, 2}, {"trip_09.jpg", "trip_10.jpg", "trip_11.jpg"}},
                        Case{{"t", 4294967293u, 0}, {"t_4294967293.jpg", "t_4294967294.jpg", "t_4294967295.jpg"}}}) {
    auto p = plan({1, 2, 3}, c.options);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(new_names(*p), c.names);
    EXPECT_TRUE(p->errors.empty());
  }
  struct Refusal {
    RenameOptions options;
    std::string error;
  };
  // Starting one higher than the last accepted case, the third file would need 4,294,967,296, so
  // the whole request is refused before any name is given. An empty `error` marks a request that
  // must pass.
  for (const Refusal& r : {Refusal{{"Trip", 0, 2}, "Use a positive start number and 0\u201310 numbering digits."},
                           Refusal{{"Trip", 1, 11}, "Use a positive start number and 0\u201310 numbering digits."},
                           Refusal{{"t", 4294967294u, 0}, "Sequence number overflow"},
                           Refusal{{"con", 1, 2}, "Reserved file name: con"},
                           Refusal{{"Trip ", 1, 2},
                                   "Enter a valid file name without path separators or trailing spaces/dots."},
                           Refusal{{"Trip.", 1, 2},
                                   "Enter a valid file name without path separators or trailing spaces/dots."},
                           Refusal{{std::string(200, 'n'), 1, 10}, ""}}) {
    auto p = plan({1, 2, 3}, r.options);
    if (r.error.empty()) {  // 200 + 1 + 10 + ".jpg": 215 bytes, fine
      EXPECT_TRUE(p) << p.error();
      continue;
    }
    ASSERT_FALSE(p) << r.options.name;
    EXPECT_EQ(p.error(), r.error);
  }
  // 240 + "_" + ten digits + ".jpg": 255 bytes pass, one more fails.
  EXPECT_TRUE(plan({1}, {std::string(240, 'n'), 1, 10}));
  // One letter more makes 241 + 1 + 10 + 4 = 256 bytes: the length is checked on the finished name
  // with number and extension, not on the name entered.
  auto long_one = plan({1}, {std::string(241, 'n'), 1, 10});
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error(), "The generated file name is too long.");
}

TEST_F(BatchRename, TheSelectionIsChecked) {
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1);
  const RenameOptions o{"Trip", 1, 2};
  // These are errors of the call itself, not entries in the plan's `errors`: an empty list, a
  // repeated id, an id of 0, and id 7, which has no row. One unknown id is enough to refuse a
  // selection that also has a valid one.
  EXPECT_EQ(plan({}, o).error(), "Select at least one file.");
  EXPECT_EQ(plan({1, 1}, o).error(), "Invalid file selection.");
  EXPECT_EQ(plan({0}, o).error(), "Invalid file selection.");
  EXPECT_EQ(plan({1, 7}, o).error(), "Some selected files no longer exist in the library.");
}

TEST_F(BatchRename, APairIsOneItemAndItsSidecarsFollow) {
  // Row 1 names row 2 as its partner, so the RAW leads the pair. The two sidecars have no row and
  // can be found only by their name on disk.
  file(a_ / "IMG_1.CR2", 1'600'000'001, 1, "raw_jpeg_pair", 2);
  file(a_ / "IMG_1.JPG", 1'600'000'002, 2);
  file(a_ / "IMG_1.xmp", 1'600'000'003);
  file(a_ / "IMG_1.aae", 1'600'000'004);
  // Selected together, the JPEG is the RAW's companion: one item.
  auto p = plan({2, 1}, {"Trip", 1, 2});
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->items.size(), 1u);
  // The ids were given as 2, 1, yet the item carries the RAW's id: the pair relation decides who
  // leads, not the selection order.
  EXPECT_EQ(p->items[0].id, 1);
  EXPECT_EQ(p->items[0].new_name, "Trip_01.CR2");
  EXPECT_EQ(p->items[0].companions, 3u) << "JPEG, .aae and .xmp";
  auto done = execute({2, 1}, {"Trip", 1, 2});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"Trip_01.CR2", "Trip_01.JPG", "Trip_01.aae", "Trip_01.xmp"}));
  EXPECT_EQ(row_name(2), "Trip_01.JPG");
  // The sort key is rewritten along with the name: lower case, with each run of digits padded to
  // ten places, so "01" becomes 0000000001 and the 2 of "CR2" becomes 0000000002.
  EXPECT_EQ(row_pinyin(1), "trip_0000000001.cr0000000002");
  // Only partners selected.
  exec("UPDATE afiles SET live_photo_video_id = 1 WHERE id = 2");
  // Row 2 now points back to row 1, so each selected row is the partner of the other and none is
  // left to lead an item.
  EXPECT_EQ(plan({1, 2}, {"Trip", 1, 2}).error(), "Invalid paired file selection.");
}

TEST_F(BatchRename, BatchChecksGoIntoErrorsAndRenameNothing) {
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1);
  file(a_ / "IMG_2.jpg", 1'600'000'002, 2);
  file(a_ / "Trip_1.jpg", 1'600'000'003);                    // not in the library, not renamed
  file(b_ / "IMG_3.jpg", 1'600'000'004, 3, nullptr, std::nullopt, 2);
  file(a_ / "IMG_4.jpg.xmp", 1'600'000'005);
  file(a_ / "IMG_4.jpg", 1'600'000'006, 4);
  file(a_ / "Trip_4.jpg.xmp", 1'600'000'007);                 // an XMP target that is taken
  // Only the row is changed. It now names IMG_9.jpg in the first folder, where no such file
  // exists, while the real file stays in the other folder.
  exec("UPDATE afiles SET folder_id = 1, name = 'IMG_9.jpg' WHERE id = 3");  // a row whose file is gone
  auto p = plan({1, 2, 3, 4}, {"Trip", 1, 0});
  // The plan succeeds although the batch cannot run, so that the preview can show every problem at
  // once. Numbers follow the ids: row 1 collides with Trip_1.jpg, and the sidecar of row 4
  // collides with Trip_4.jpg.xmp.
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->errors, (std::vector<std::string>{
                           "Source file is unavailable: " + (a_ / "IMG_9.jpg").string(),
                           "A file already exists: " + (a_ / "Trip_1.jpg").string(),
                           "Destination XMP already exists: " + (a_ / "Trip_4.jpg.xmp").string()}));
  auto r = batch_rename_files({1, 2, 3, 4}, {"Trip", 1, 0}, p->items, run());
  ASSERT_FALSE(r);
  // Execution runs the checks again and returns all messages joined by newlines, before the first
  // file is moved.
  EXPECT_EQ(r.error(), fmt::format("{}\n{}\n{}", p->errors[0], p->errors[1], p->errors[2]));
  EXPECT_EQ(row_name(1), "IMG_1.jpg");
  EXPECT_TRUE(fs::exists(a_ / "IMG_1.jpg"));
}

TEST_F(BatchRename, TwoFilesWithOneTargetAreADuplicate) {
  // Two rows naming one file through a linked folder.
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1);
  file(a_ / "IMG_2.jpg", 1'600'000'002, 2);
  fs::create_directories(a_ / "sub");
  // The link leads back to the folder itself, so sub/a/IMG_1.jpg and IMG_1.jpg are one file under
  // two paths. Comparing the path strings would miss it; moving it for both rows would fail on the
  // second.
  fs::create_symlink(a_, a_ / "sub/a");
  exec("INSERT INTO afolders (id, album_id, name, path) VALUES (3, 1, 'a', '" + (a_ / "sub/a").string() + "')");
  exec("UPDATE afiles SET folder_id = 3, name = 'IMG_1.jpg' WHERE id = 2");
  auto p = plan({1, 2}, {"Trip", 1, 0});
  ASSERT_TRUE(p) << p.error();
  // The message gives the path without the link, the same for both rows.
  EXPECT_EQ(p->errors,
            (std::vector<std::string>{"A file belongs to more than one rename group: " + (a_ / "IMG_1.jpg").string()}));
  // A pair whose partner has the primary's extension: both would be Trip_1.jpg.
  fresh_library();
  // A partner takes the item's new base name and keeps its own extension. With ".jpg" on both
  // sides, IMG_1.jpg and IMG_1_edit.jpg both arrive at Trip_1.jpg, and one would replace the
  // other.
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1, "raw_jpeg_pair", 2);
  file(a_ / "IMG_1_edit.jpg", 1'600'000'002, 2);
  auto twice = plan({1}, {"Trip", 1, 0});
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->errors, (std::vector<std::string>{"Duplicate target name: " + (a_ / "Trip_1.jpg").string()}));
  EXPECT_FALSE(batch_rename_files({1}, {"Trip", 1, 0}, twice->items, run()));
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"IMG_1.jpg", "IMG_1_edit.jpg"}));
}

TEST_F(BatchRename, NamesAreExchangedThroughTemporaryNames) {
  // The names are crossed: row 1 holds Trip_2.jpg and is to become Trip_1.jpg, and row 2 the
  // reverse. Either direct rename would hit a file that still exists, so all files first have to
  // leave their old names.
  file(a_ / "Trip_2.jpg", 1'600'000'001, 1);
  file(a_ / "Trip_1.jpg", 1'600'000'002, 2);
  file(a_ / "Trip_2.jpg.xmp", 1'600'000'003);
  auto p = plan({1, 2}, {"Trip", 1, 0});
  ASSERT_TRUE(p) << p.error();
  // A target that exists is no error when its present owner is part of the same batch. `front()`
  // is evaluated only if the check fails, which means the list is not empty.
  EXPECT_TRUE(p->errors.empty()) << p->errors.front();
  auto done = batch_rename_files({1, 2}, {"Trip", 1, 0}, p->items, run());
  ASSERT_TRUE(done) << done.error();
  // The names are the same before and after, so only the content proves the exchange; 19 is the
  // length of "bytes of Trip_2.jpg".
  EXPECT_EQ(testkit::read_file(a_ / "Trip_1.jpg").substr(0, 19), "bytes of Trip_2.jpg");
  EXPECT_EQ(testkit::read_file(a_ / "Trip_2.jpg").substr(0, 19), "bytes of Trip_1.jpg");
  EXPECT_EQ(testkit::read_file(a_ / "Trip_1.jpg.xmp").substr(0, 23), "bytes of Trip_2.jpg.xmp");
  EXPECT_EQ(row_name(1), "Trip_1.jpg");
  EXPECT_EQ(row_name(2), "Trip_2.jpg");
  // Three names mean that no temporary file is left, and the empty record folder that the finished
  // operation left nothing to recover.
  EXPECT_EQ(names_in(a_).size(), 3u);
  EXPECT_TRUE(names_in(fileops::op_record_folder(app_data_, library_)).empty());
}

TEST_F(BatchRename, AnOutdatedPreviewIsRefused) {
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1);
  file(a_ / "IMG_2.jpg", 1'600'000'002, 2);
  // This preview is kept and used for both attempts below, so each one compares an old
  // confirmation with a new plan.
  auto p = plan({1, 2}, {"Trip", 1, 2});
  ASSERT_TRUE(p);
  fs::rename(a_ / "IMG_2.jpg", a_ / "IMG_2.jpeg");  // an outside rename, seen at the next scan
  exec("UPDATE afiles SET name = 'IMG_2.jpeg' WHERE id = 2");
  auto r = batch_rename_files({1, 2}, {"Trip", 1, 2}, p->items, run());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The file selection or names changed. Refresh the preview before renaming.");
  file(a_ / "IMG_1.xmp", 1'600'000'003);  // a sidecar more: the item's companions change
  // The row and the file get their old names back, so the new sidecar is the only difference from
  // the preview: the first item's companions go from 0 to 1. The comparison therefore covers more
  // than the names.
  exec("UPDATE afiles SET name = 'IMG_2.jpg' WHERE id = 2");
  fs::rename(a_ / "IMG_2.jpeg", a_ / "IMG_2.jpg");
  EXPECT_EQ(batch_rename_files({1, 2}, {"Trip", 1, 2}, p->items, run()).error(),
            "The file selection or names changed. Refresh the preview before renaming.");
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg"}));
}

TEST_F(BatchRename, ARowRenamedMeanwhilePutsEveryFileBack) {
  for (int i = 1; i <= 3; ++i) file(a_ / ("IMG_" + std::to_string(i) + ".jpg"), 1'600'000'000 + i, i);
  file(a_ / "IMG_2.jpg.xmp", 1'600'000'009);
  // Another command renames row 3 while the files move.
  platform::FaultPlan fault;
  bool renamed = false;
  // The hook runs after a step, and the flag limits it to the first rename. By then the plan has
  // been checked and files are on the move, so only a check made when the rows are written can
  // notice the change.
  fault.after = [&](platform::FsStep step, const fs::path&) {
    if (step != platform::FsStep::rename || renamed) return;
    renamed = true;
    exec("UPDATE afiles SET name = 'elsewhere.jpg' WHERE id = 3");
  };
  auto r = execute({1, 2, 3}, {"Trip", 1, 2}, platform::FileSteps(fault));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A file changed during batch rename.");
  // A single changed row cancels the whole batch: files already moved go back to their old names,
  // including the XMP sidecar of row 2.
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_2.jpg.xmp", "IMG_3.jpg"}));
  EXPECT_EQ(row_name(1), "IMG_1.jpg");
  // The key still has the value the fixture gave it, which shows that row 1 was not updated or
  // that its update was rolled back.
  EXPECT_EQ(row_pinyin(1), "old-IMG_1.jpg");
  EXPECT_TRUE(names_in(fileops::op_record_folder(app_data_, library_)).empty());
}

TEST_F(BatchRename, AnUndoThatFailsSaysWhatIsLeft) {
  file(a_ / "IMG_1.jpg", 1'600'000'001, 1);
  file(a_ / "IMG_2.jpg", 1'600'000'002, 2);
  // The second phase fails at the second file, and the way back of the first file too.
  int renames = 0;
  platform::FaultPlan fault;
  // The value returned is the error number for the step, and 0 lets it run. Renames 1 and 2 move
  // the files to temporary names, 3 gives the first its new name, 4 fails for the second, and 5 is
  // the failing attempt to bring Trip_1.jpg back. Other kinds of step are not counted.
  fault.before = [&](platform::FsStep step, const fs::path&) {
    if (step != platform::FsStep::rename) return 0;
    ++renames;
    return renames == 4 || renames == 5 ? EIO : 0;
  };
  auto r = execute({1, 2}, {"Trip", 1, 0}, platform::FileSteps(fault));
  ASSERT_FALSE(r);
  // The message keeps the first cause in front and then names the file left under its new name, so
  // the user can find it.
  EXPECT_TRUE(r.error().starts_with("Input/output error (os error 5); could not restore: " +
                                    (a_ / "Trip_1.jpg").string() + ": "))
      << r.error();
  // The record is left, and the next start puts the file back.
  ::testing::internal::CaptureStderr();
  // Recovery gets steps without faults and a callback that reports where a row now stands: its
  // folder and name, or an empty optional if the row is gone. The rename never completed, so the
  // rows still hold the old names.
  auto report = fileops::recover_file_operations(platform::FileSteps{}, app_data_, library_,
                                                 [](std::int64_t id) -> Result<std::optional<fileops::RowPlace>> {
                                                   VYX_TRY(std::optional<db::AFile> f, db::load_file(id));
                                                   if (!f) return std::optional<fileops::RowPlace>();
                                                   return std::optional<fileops::RowPlace>(
                                                       fileops::RowPlace{f->folder_id, f->name});
                                                 });
  ::testing::internal::GetCapturedStderr();
  // The count is one for the two files: it counts the recorded operation, not each file.
  EXPECT_EQ(report.undone, 1);
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
}

// Runs the same library through the command layer, so arguments and results pass as JSON.
class BatchRenameCommands : public BatchRename {
 protected:
  cmds::TestTransport transport_;
};

TEST_F(BatchRenameCommands, PreviewThenConfirmAndTheLibraryCheck) {
  for (int i = 1; i <= 2; ++i) file(a_ / ("IMG_" + std::to_string(i) + ".jpg"), 1'600'000'000 + i, i);
  const json::Value options{{"name", "Trip"}, {"start", 1}, {"digits", 2}};
  // The ids and options are valid, so the refusal can come only from the library id. It matters
  // because file ids have meaning only within one library: id 1 could be a different file in
  // another.
  auto other = transport_.call("preview_batch_rename", {{"libraryId", "another"}, {"fileIds", {1, 2}}, {"options", options}});
  ASSERT_FALSE(other.ok);
  EXPECT_EQ(other.error(), "Library changed");
  auto preview = transport_.call("preview_batch_rename", {{"libraryId", library_}, {"fileIds", {1, 2}}, {"options", options}});
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_EQ(preview.json,
            R"({"items":[{"id":1,"oldName":"IMG_1.jpg","newName":"Trip_01.jpg","companions":0},)"
            R"({"id":2,"oldName":"IMG_2.jpg","newName":"Trip_02.jpg","companions":0}],"errors":[]})");
  // The preview's items go back exactly as received, as a client would send them after the user
  // confirms. They must survive the way to JSON and back, or the comparison would report a changed
  // selection.
  auto done = transport_.call("batch_rename_files", {{"libraryId", library_},
                                                     {"fileIds", {1, 2}},
                                                     {"options", options},
                                                     {"expected", preview.value()["items"]}});
  ASSERT_TRUE(done.ok) << done.json;
  // A finished rename answers with the same JSON as its preview, old names included, although the
  // files now have the new ones.
  EXPECT_EQ(done.json, preview.json);
  EXPECT_EQ(names_in(a_), (std::vector<std::string>{"Trip_01.jpg", "Trip_02.jpg"}));
}

}  // namespace
}  // namespace vyx::rename_test
