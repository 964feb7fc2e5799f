// The small file commands: text-field edits with their dirty bits, single-row reads and writes,
// folder thumbnail counts, and the existence and accessibility tests on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "marks_env.hpp"
#include "platform/cloud.hpp"

namespace vyx::marks_test {
namespace {

using json::Value;
namespace fs = std::filesystem;

// Borrows LibraryTest's setup unchanged, so a test may edit, delete or retag fixture rows without
// affecting the next one.
class FilesTest : public LibraryTest {};

TEST_F(FilesTest, EditingTextFieldsSetsTheirDirtyBitsAndKeepsStoredOnes) {
  // File 6 already carries bit 1 before the edit. An edit that replaced the value instead of
  // adding to it would lose that bit.
  exec("INSERT INTO axmp_imports(file_id, dirty) VALUES (6, 1)");
  ok("edit_file_metadata", {{"libraryId", "default"}, {"fileIds", {6, 7}},
                            {"changes", {{"e_title", "Dune"}, {"e_artist", "Ann"}}}});
  // 160 is 32 for the title plus 128 for the artist, so file 6 ends at 161 and file 7, with
  // nothing stored before, at 160.
  EXPECT_EQ(dirty_bits(6), 1 | 160);
  EXPECT_EQ(dirty_bits(7), 160);
  EXPECT_EQ(text_value("SELECT e_title || '/' || e_artist FROM afiles WHERE id = 7"), "Dune/Ann");

  // Every field named sets its bit; the comment's bit comes from the schema's trigger.
  struct Case {
    const char* field;
    std::int64_t bit;
  };
  for (Case c : {Case{"e_title", 32}, Case{"e_headline", 64}, Case{"e_artist", 128}, Case{"e_copyright", 256},
                 Case{"comments", 4}}) {
    SCOPED_TRACE(c.field);
    // Bits add up across edits of one file. Without this the second round would read 32 | 64 = 96
    // instead of 64.
    exec("DELETE FROM axmp_imports");
    ok("edit_file_metadata", {{"libraryId", "default"}, {"fileIds", {8}}, {"changes", {{c.field, "new text"}}}});
    EXPECT_EQ(dirty_bits(8), c.bit);
    // The field name sent to the command is also the column name, so one string serves for both.
    EXPECT_EQ(text_value(std::string("SELECT ") + c.field + " FROM afiles WHERE id = 8"), "new text");
  }
  // An empty text is stored as an empty text.
  ok("edit_file_metadata", {{"libraryId", "default"}, {"fileIds", {8}}, {"changes", {{"e_title", ""}}}});
  // text_value gives nullopt for NULL, which is not equal to "", so this also rules out an empty
  // title being stored as NULL.
  EXPECT_EQ(text_value("SELECT e_title FROM afiles WHERE id = 8"), "");
}

TEST_F(FilesTest, EditingRefusesBadFieldsMissingFilesAndAnotherLibrary) {
  // One valid field travels with the bad one, so the refusal has to cover the whole call and not
  // just e_make.
  EXPECT_EQ(error("edit_file_metadata", {{"libraryId", "default"}, {"fileIds", {6}},
                                         {"changes", {{"e_title", "x"}, {"e_make", "y"}}}}),
            "Invalid metadata field: e_make");
  // File 6 exists and is listed ahead of 999. Writing file by file without undoing would leave "x"
  // on it.
  EXPECT_EQ(error("edit_file_metadata", {{"libraryId", "default"}, {"fileIds", {6, 999}},
                                         {"changes", {{"e_title", "x"}}}}),
            "File 999 no longer exists");
  EXPECT_EQ(error("edit_file_metadata", {{"libraryId", "other"}, {"fileIds", {6}}, {"changes", {{"e_title", "x"}}}}),
            "Library changed");
  // The three refused calls each tried to set this title. It is still NULL and no bit is set, so
  // none of them wrote a part.
  EXPECT_EQ(text_value("SELECT e_title FROM afiles WHERE id = 6"), std::nullopt);
  EXPECT_EQ(dirty_bits(6), 0);
}

TEST_F(FilesTest, RowReadsAndWrites) {
  // The ids 0 and -1 are passed over without an error, and file 3 comes back first although 4 was
  // asked for first.
  Value files = ok("get_files_by_ids", {{"fileIds", {4, 0, -1, 3}}});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["id"], 3);
  EXPECT_EQ(ok("get_file_info", {{"fileId", 1}})["file_path"], "/home/u/Photos/2024/IMG_0001.HEIC");
  // An unknown id is a success with null here, while get_file_has_tags below fails for the same
  // id.
  EXPECT_EQ(ok("get_file_info", {{"fileId", 999}}), nullptr);

  EXPECT_EQ(ok("set_file_rotate", {{"fileId", 6}, {"rotate", 180}}), 1);
  EXPECT_EQ(int_value("SELECT rotate FROM afiles WHERE id = 6"), 180);
  // The answer is the number of rows written, so an unknown file gives 0 and no error.
  EXPECT_EQ(ok("set_file_rotate", {{"fileId", 999}, {"rotate", 90}}), 0);

  EXPECT_EQ(ok("get_file_has_tags", {{"fileId", 1}}), true);
  EXPECT_EQ(error("get_file_has_tags", {{"fileId", 999}}),
            "Error while getting file has_tags status: Query returned no rows");

  EXPECT_EQ(ok("delete_db_file", {{"fileId", 999}}), 0);
  EXPECT_EQ(ok("delete_db_file", {{"fileId", 3}}), 1);
  // The fixture gives file 3 a thumbnail row, which has to go together with the file.
  EXPECT_EQ(int_value("SELECT COUNT(*) FROM athumbs WHERE file_id = 3"), 0);
  EXPECT_EQ(int_value("SELECT COUNT(*) FROM afiles WHERE id = 3"), 0);
}

TEST_F(FilesTest, FolderThumbnailCountsFollowTheKindSelector) {
  // Folder 3 holds the RAW (with a thumbnail row) and its JPEG; folder 2 the Live Photo pair.
  exec("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (4, 0, 'k4')");
  struct Case {
    std::int64_t file_type, folder, expected;
  };
  // With the row added above, files 3 and 4 both have thumbnails, hence 2 for selectors 0, 1 and 5
  // in folder 3. Folder 2 gives 1 for its two files because only the still has a row. An unknown
  // folder counts 0.
  for (Case c : {Case{0, 3, 2}, Case{1, 3, 2}, Case{4, 3, 1}, Case{5, 3, 2}, Case{2, 3, 0}, Case{2, 2, 0},
                 Case{0, 2, 1}, Case{0, 77, 0}}) {
    EXPECT_EQ(ok("get_folder_thumb_count", {{"fileType", c.file_type}, {"folderId", c.folder}}), c.expected)
        << c.file_type << " in " << c.folder;
  }
}

TEST_F(FilesTest, ExistenceTellsMissingFromUncheckable) {
  testkit::TempDir dir;
  testkit::write_file(dir / "a.jpg", "x");
  // The target is never created, so a check that followed the link would answer false for a name
  // that is in use.
  fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
  EXPECT_EQ(ok("check_file_exists", {{"filePath", (dir / "a.jpg").string()}}), true);
  EXPECT_EQ(ok("check_file_exists", {{"filePath", dir.path().string()}}), true);
  EXPECT_EQ(ok("check_file_exists", {{"filePath", (dir / "dangling.jpg").string()}}), true);  // the name is taken
  EXPECT_EQ(ok("check_file_exists", {{"filePath", (dir / "b.jpg").string()}}), false);
  // Looking below a regular file fails with "not a directory" instead of "no such file". Both have
  // to count as missing.
  EXPECT_EQ(ok("check_file_exists", {{"filePath", (dir / "a.jpg/inner").string()}}), false);
  // 300 bytes is over the usual 255-byte limit for one name, so the lookup itself fails and says
  // nothing about existence. That must surface as an error, not as false.
  std::string too_long = (dir / std::string(300, 'n')).string();
  EXPECT_TRUE(error("check_file_exists", {{"filePath", too_long}}).starts_with("Could not check whether"));
}

TEST_F(FilesTest, DirectoryAccessAndFileTests) {
  testkit::TempDir dir;
  fs::create_directory(dir / "sub");
  testkit::write_file(dir / "f.jpg", "x");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  EXPECT_EQ(ok("is_directory_accessible", {{"path", (dir / "sub").string()}}), true);
  EXPECT_EQ(ok("is_directory_accessible", {{"path", (dir / "f.jpg").string()}}), false);
  // The link leads to a real directory and is still refused, so the path itself has to be one.
  EXPECT_EQ(ok("is_directory_accessible", {{"path", (dir / "link").string()}}), false);
  EXPECT_EQ(ok("is_directory_accessible", {{"path", (dir / "none").string()}}), false);

  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir / "f.jpg");
  // The named variable lives until the end of the test. An unnamed temporary would be destroyed
  // before the first command below runs.
  platform::ScopedCloudPlaceholders cloud(fake);
  EXPECT_EQ(transport_.invoke("is_cloud_only_file", {{"filePath", (dir / "f.jpg").string()}}).wait().json, "true");
  EXPECT_EQ(transport_.invoke("is_cloud_only_file", {{"filePath", (dir / "none").string()}}).wait().json, "false");
  testkit::write_file(dir / "g.jpg", "x");
  EXPECT_EQ(transport_.invoke("check_file_accessibility", {{"filePath", (dir / "g.jpg").string()}}).wait().json,
            "true");
  // The folder exists and can be read, but this command answers true for files only.
  EXPECT_EQ(transport_.invoke("check_file_accessibility", {{"filePath", (dir / "sub").string()}}).wait().json,
            "false");
}

}  // namespace
}  // namespace vyx::marks_test
