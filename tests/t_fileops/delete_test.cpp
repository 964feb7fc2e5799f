// Deleting library files with their companions: the two primitives, one file with its pair and
// sidecars, the batch engine, the selection check, the sidecar-in-use rules and the record that
// the next start rolls forward.
//
// GLib reads XDG_DATA_HOME once, at its first use, so the process pins its trash to a folder of
// its own below the system temp folder before any test runs; the library folders of the tests
// are on the same file system, so their files go to that trash.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/file_info.hpp"
#include "delete_library.hpp"
#include "t_cmds/fileops/delete_files.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/delete_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::fileops {
namespace {

// Deletes files to the trash or for good and checks the disk, the rows and the trash afterwards,
// and that no record is left unless the rows step failed. The tests go from the primitives, which
// take disk steps and a path, over delete_one for one listed file with its companions, to batch
// with an optional selection. Row ids count up from 1 after a reset, so a photo can name its
// partner before that row is added. This helper compares device numbers; a path whose identity
// cannot be read counts as no other file system, and the test is skipped.
bool other_file_system(const fs::path& a, const fs::path& b) {
  auto x = platform::file_identity(a);
  auto y = platform::file_identity(b);
  return x && y && x->device != y->device;
}

TEST(DeletePrimitives, TrashAndPermanentDeletionCheckTheEntryItself) {
  testkit::TempHome home;
  const platform::FileSteps steps;
  const fs::path dir = home.path();
  testkit::write_file(dir / "target.jpg", "target");
  fs::create_symlink(dir / "target.jpg", dir / "link.jpg");
  fs::create_symlink(dir / "nowhere.jpg", dir / "dangling.jpg");
  fs::create_directories(dir / "folder/inner");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");

  // A link is removed as a link; its target stays.
  EXPECT_TRUE(delete_file_permanently_checked(steps, dir / "link.jpg"));
  // The status of the link itself is read, since a plain exists call would follow it to the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.jpg")));
  EXPECT_EQ(testkit::read_file(dir / "target.jpg"), "target");
  // A link to a folder counts as a file here: the entry goes and the folder behind it keeps its
  // contents, while the real folder below is refused.
  EXPECT_TRUE(delete_file_permanently_checked(steps, dir / "folder-link"));
  EXPECT_TRUE(fs::is_directory(dir / "folder/inner"));
  EXPECT_EQ(delete_file_permanently_checked(steps, dir / "folder").error(),
            "Permanent delete only supports files, not directories: " + (dir / "folder").string());
  EXPECT_TRUE(fs::is_directory(dir / "folder/inner"));
  EXPECT_EQ(delete_file_permanently_checked(steps, dir / "missing.jpg").error(),
            "Failed to read metadata before permanent delete: " + (dir / "missing.jpg").string() +
                " (No such file or directory (os error 2))");

  // The trash words a missing path differently from the permanent deletion above, which reports
  // the failed metadata read.
  EXPECT_EQ(move_to_trash(steps, dir / "missing.jpg").error(), "Path does not exist: " + (dir / "missing.jpg").string());
  // A dangling link exists as an entry: it goes to the trash itself.
  ASSERT_TRUE(move_to_trash(steps, dir / "dangling.jpg")) << "no usable trash here";
  // A plain exists call would answer false for a dangling link even if it were still there, so
  // this check has to look at the entry.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling.jpg")));
  EXPECT_FALSE(trashed(dir / "dangling.jpg").empty());
  // A folder goes whole.
  ASSERT_TRUE(trash_folder(steps, dir / "folder"));
  EXPECT_TRUE(fs::is_directory(trashed(dir / "folder") / "inner"));

  // The step that reports success but leaves the entry: the check after it says so.
  testkit::write_file(dir / "stays.jpg", "x");
  // The hook runs after the removal and writes the file again, so the step succeeds and yet the
  // path exists. Only a check made after the step can notice that.
  const platform::FileSteps recreating(platform::FaultPlan{
      .before = {}, .after = [](platform::FsStep, const fs::path& p) { testkit::write_file(p, "again"); }, .before_publish = {}});
  EXPECT_EQ(delete_file_permanently_checked(recreating, dir / "stays.jpg").error(),
            "Failed to permanently delete file. The path still exists on disk: " + (dir / "stays.jpg").string());
  // The hook answers before the step, so the removal is not carried out. It works on stays.jpg,
  // which the previous check left on disk.
  const platform::FileSteps refusing(
      platform::FaultPlan{.before = [](platform::FsStep, const fs::path&) { return EACCES; }, .after = {}, .before_publish = {}});
  EXPECT_EQ(delete_file_permanently_checked(refusing, dir / "stays.jpg").error(),
            "Failed to permanently delete file: " + (dir / "stays.jpg").string() + " (Permission denied (os error 13))");
  // This folder was not created and the steps refuse as well; neither is the case of a mount
  // without a trash, which has the kind not_supported.
  EXPECT_EQ(trash_folder(refusing, dir / "folder-gone").error().kind, FolderTrashFailure::other);
}

TEST(DeletePrimitives, AMountWithoutTrashRefusesWithItsKind) {
  // The test needs a writable mount apart from the temp folder, whose file system holds the trash;
  // on the same one the files could simply be trashed.
  if (!other_file_system("/dev/shm", fs::temp_directory_path()) || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is not another writable file system here";
  testkit::TempDir shm("/dev/shm");
  fs::create_directories(shm.path() / "album");
  testkit::write_file(shm.path() / "album/a.jpg", "a");
  const platform::FileSteps steps;
  auto folder = trash_folder(steps, shm.path() / "album");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, FolderTrashFailure::not_supported) << folder.error().text;
  auto file = move_to_trash(steps, shm.path() / "album/a.jpg");
  ASSERT_FALSE(file);
  // The two primitives are compared with each other, so the test depends on no fixed wording from
  // GIO.
  EXPECT_EQ(file.error(), folder.error().text);  // GIO's own words
  // A refused trash must not turn into a permanent deletion.
  EXPECT_TRUE(fs::exists(shm.path() / "album/a.jpg"));
}

class DeleteOne : public DeleteLibrary {};

TEST_F(DeleteOne, ALivePhotoGoesToTheTrashWithItsVideoAndSidecars) {
  const auto still = add("IMG_1.HEIC", "live_photo", 2);
  const auto video = add("IMG_1.MOV");
  // The photo's row already names 2 as its partner; with any other id here the pair would not
  // exist and the checks below would mean nothing.
  ASSERT_EQ(video, 2);
  put("IMG_1.aae");
  put("IMG_1.HEIC.xmp");
  const auto other = add("IMG_2.JPG");
  // The second argument asks for permanent deletion and the third for pairs to be treated as
  // groups; a fourth can give the path as listed.
  auto r = delete_one(still, false, true);
  ASSERT_TRUE(r) << r.error();
  // The result holds the deleted ids, the number of failures and the ids the trash refused.
  // Sidecars have no rows, so four files gone give two ids.
  EXPECT_EQ(*r, (BatchDeleteResult{{still, video}, 0, {}}));
  for (const char* name : {"IMG_1.HEIC", "IMG_1.MOV", "IMG_1.aae", "IMG_1.HEIC.xmp"}) {
    EXPECT_FALSE(there(name)) << name;
    const fs::path in_trash = trashed(dir() / name);
    ASSERT_FALSE(in_trash.empty()) << name << " has no .trashinfo";
    // The contents name the file, which shows that each trash entry is the right one and arrived
    // whole.
    EXPECT_EQ(testkit::read_file(in_trash), std::string("bytes of ") + name);
  }
  EXPECT_FALSE(has_row(still));
  EXPECT_FALSE(has_row(video));
  EXPECT_TRUE(has_row(other));
  EXPECT_TRUE(there("IMG_2.JPG"));
  EXPECT_TRUE(no_record_left());
}

TEST_F(DeleteOne, PermanentlyRemovesTheGroupAndRefusesWithItsOwnText) {
  const auto still = add("IMG_1.HEIC", "live_photo", 2);
  add("IMG_1.MOV");
  put("IMG_1.HEIC.xmp");
  auto r = delete_one(still, true, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted_file_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(there("IMG_1.HEIC") || there("IMG_1.MOV") || there("IMG_1.HEIC.xmp"));
  // Nothing of a permanent deletion may turn up in the trash.
  EXPECT_TRUE(trashed(dir() / "IMG_1.HEIC").empty());
  // A folder at a row's path: the primitive's text, nothing else touched.
  const auto folder = add("Folder.JPG");
  // The row stays while its path turns into a folder, so the refusal comes from the deletion
  // itself and not from the check of the listing.
  fs::remove(dir() / "Folder.JPG");
  fs::create_directories(dir() / "Folder.JPG");
  EXPECT_EQ(delete_one(folder, true, true).error(),
            "Permanent delete only supports files, not directories: " + (dir() / "Folder.JPG").string());
  EXPECT_TRUE(has_row(folder));
}

TEST_F(DeleteOne, OnAMountWithoutTrashEverythingStays) {
  if (!other_file_system("/dev/shm", fs::temp_directory_path()) || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is not another writable file system here";
  testkit::TempDir shm("/dev/shm");
  // Comes before the files are added, so that they are created on the mount without a trash.
  use_folder(shm.path());
  const auto still = add("IMG_1.HEIC", "live_photo", 2);
  const auto video = add("IMG_1.MOV");
  put("IMG_1.aae");
  auto r = delete_one(still, false, true);
  ASSERT_TRUE(r) << r.error();
  // One failure and not three: once the photo is refused, its video and sidecar are not tried, so
  // the group stays whole.
  EXPECT_EQ(*r, (BatchDeleteResult{{}, 1, {still}}));
  EXPECT_TRUE(there("IMG_1.HEIC") && there("IMG_1.MOV") && there("IMG_1.aae"));
  EXPECT_TRUE(has_row(still) && has_row(video));
}

// The rules of one file's deletion, each on a fresh folder.
TEST_F(DeleteOne, EdgeCases) {
  // An empty error means that the deletion is expected to succeed, and only then is failed
  // compared. The file and row lists are checked in both outcomes.
  struct Case {
    const char* name;
    std::function<BatchDeleteFile(DeleteLibrary&)> setup;  // answers the file to delete, as listed
    bool group = true;
    std::string error;                 // the expected refusal ("{dir}" is the folder)
    std::vector<std::string> gone, stay;
    std::vector<std::int64_t> rows_gone, rows_kept;
    std::uint64_t failed = 0;
  };
  const std::vector<Case> cases = {
      {"a Live Photo whose video is missing is refused whole",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         // Removed after its row was added, so the partner is known but cannot be reached. The
         // photo stays too, since deleting it would split the pair.
         fs::remove(l.dir() / "IMG_1.MOV");
         return l.listed(id);
       },
       true, "original_unavailable: {dir}/IMG_1.MOV", {}, {"IMG_1.HEIC"}, {}, {1, 2}},
      {"a Live Photo whose video is a folder is refused whole",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         fs::remove(l.dir() / "IMG_1.MOV");
         // Something exists at the video's path, so a mere existence check would pass; a partner
         // has to be a file.
         fs::create_directories(l.dir() / "IMG_1.MOV");
         return l.listed(id);
       },
       true, "original_unavailable: {dir}/IMG_1.MOV", {}, {"IMG_1.HEIC"}, {}, {1, 2}},
      {"the RAW of a pair not grouped goes alone",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.CR2", "raw_jpeg_pair", 2);
         l.add("IMG_1.JPG");
         // The JPEG has the stem IMG_1 too, so this sidecar is still in use after the RAW file
         // goes.
         l.put("IMG_1.xmp");
         return l.listed(id);
       },
       false, "", {"IMG_1.CR2"}, {"IMG_1.JPG", "IMG_1.xmp"}, {1}, {2}},
      {"the JPEG of a pair not grouped goes alone; the RAW keeps the stem's sidecar",
       [](DeleteLibrary& l) {
         l.add("IMG_1.CR2", "raw_jpeg_pair", 2);
         // The file asked for is the second row here, so row 2 goes and row 1 stays.
         auto id = l.add("IMG_1.JPG");
         l.put("IMG_1.xmp");
         return l.listed(id);
       },
       false, "", {"IMG_1.JPG"}, {"IMG_1.CR2", "IMG_1.xmp"}, {2}, {1}},
      {"a grouped pair goes whole with both sidecars",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.CR2", "raw_jpeg_pair", 2);
         l.add("IMG_1.JPG");
         l.put("IMG_1.xmp");
         // One sidecar is named after the stem and one after the full name. With both files of the
         // pair gone neither has a user left.
         l.put("IMG_1.CR2.xmp");
         return l.listed(id);
       },
       true, "", {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR2.xmp"}, {}, {1, 2}, {}},
      {"IMG_1.JPG beside IMG_1.CR2 takes its own sidecar, not the stem's",
       [](DeleteLibrary& l) {
         // Not paired with the JPEG, but its stem is the same, and that is enough to keep
         // IMG_1.xmp.
         l.add("IMG_1.CR2");
         auto id = l.add("IMG_1.JPG");
         l.put("IMG_1.JPG.xmp");
         l.put("IMG_1.xmp");
         return l.listed(id);
       },
       true, "", {"IMG_1.JPG", "IMG_1.JPG.xmp"}, {"IMG_1.CR2", "IMG_1.xmp"}, {2}, {1}},
      {"a file that vanished is a trash failure; its row stays",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.JPG");
         // Unlike a missing partner, a missing main file is no refusal: the call succeeds and
         // counts one failure.
         fs::remove(l.dir() / "IMG_1.JPG");
         return l.listed(id);
       },
       true, "", {}, {}, {}, {1}, 1},
      {"an outside rename: the file now at the path is not the row's",
       [](DeleteLibrary& l) {
         auto id = l.add("IMG_1.JPG");
         // The row moves to the new name first, then the file, and then another file takes the old
         // name. The listing still gives the old path, as the expected text shows; checking only
         // that a file exists there would delete the wrong one.
         l.rename_row(id, "IMG_9.JPG");
         fs::rename(l.dir() / "IMG_1.JPG", l.dir() / "IMG_9.JPG");
         l.put("IMG_1.JPG");  // another file took the old name
         return l.listed(id);
       },
       true, "File moved or renamed since it was listed: {dir}/IMG_1.JPG", {}, {"IMG_1.JPG", "IMG_9.JPG"}, {}, {1}},
      {"a row that is gone (another library's id)",
       [](DeleteLibrary& l) {
         l.put("IMG_1.JPG");
         // Put together by hand because there is no row 77 to list.
         return BatchDeleteFile{77, (l.dir() / "IMG_1.JPG").string()};
       },
       true, "File is not in the library: {dir}/IMG_1.JPG", {}, {"IMG_1.JPG"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids start at 1 again, which the partner ids and expected rows of each case rely on, so this
    // has to come before the setup.
    reset();
    const BatchDeleteFile f = c.setup(*this);
    ::testing::internal::CaptureStderr();
    auto r = delete_one(f.file_id, false, c.group, f.file_path);
    ::testing::internal::GetCapturedStderr();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      std::string want = c.error;
      // The number 5 is the length of "{dir}". Every expected error has to contain it: without a
      // match, find gives npos and replace throws.
      want.replace(want.find("{dir}"), 5, dir().string());
      EXPECT_EQ(r.error(), want);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->failed_count, c.failed);
    }
    for (const auto& g : c.gone) EXPECT_FALSE(there(g)) << g;
    for (const auto& s : c.stay) EXPECT_TRUE(there(s)) << s;
    for (auto g : c.rows_gone) EXPECT_FALSE(has_row(g)) << g;
    for (auto k : c.rows_kept) EXPECT_TRUE(has_row(k)) << k;
    // Holds after a refusal as well as after a deletion.
    EXPECT_TRUE(no_record_left());
  }
}

TEST_F(DeleteOne, AnAppleSidecarStaysWhileAnotherFileUsesIt) {
  // IMG_1.aae holds the edits of an IMG_1.CR2 shown apart from IMG_1.JPG.
  const auto raw = add("IMG_1.CR2");
  const auto jpeg = add("IMG_1.JPG");
  put("IMG_1.aae");
  // The RAW file has the same stem, so the edits stay although the two files are not paired.
  ASSERT_TRUE(delete_one(jpeg, false, true));
  EXPECT_TRUE(there("IMG_1.aae"));
  // With its last user gone the sidecar goes too, and to the trash like its file.
  ASSERT_TRUE(delete_one(raw, false, true, dir() / "IMG_1.CR2"));
  EXPECT_FALSE(there("IMG_1.aae"));
  EXPECT_FALSE(trashed(dir() / "IMG_1.aae").empty());
  // A library file of another stem that "IMG_1" would match as a LIKE pattern does not hold it.
  reset();
  const auto a = add("IMG_1.JPG");
  add("IMGX1.JPG");
  put("IMG_1.aae");
  // In a LIKE pattern "_" stands for any one character, so IMG_1 would match IMGX1 and the sidecar
  // would be kept for a file that has nothing to do with it.
  ASSERT_TRUE(delete_one(a, true, true));
  EXPECT_FALSE(there("IMG_1.aae"));
  EXPECT_TRUE(there("IMGX1.JPG"));
}

TEST_F(DeleteOne, SidecarInUseAsksTheFolderThenTheLibrary) {
  put("IMG_1.aae");
  EXPECT_FALSE(sidecar_in_use(dir() / "IMG_1.aae"));
  put("IMG_1.xmp");  // sidecars do not use sidecars
  EXPECT_FALSE(sidecar_in_use(dir() / "IMG_1.aae"));
  // Written in small letters: the stem is compared without regard to letter case.
  put("img_1.png");
  EXPECT_TRUE(sidecar_in_use(dir() / "IMG_1.aae"));
  fs::remove(dir() / "img_1.png");
  fs::create_directories(dir() / "IMG_1");  // a folder does not
  EXPECT_FALSE(sidecar_in_use(dir() / "IMG_1.aae"));
  // A row without its file (an offline copy, say) keeps it too; the stem is no pattern.
  add("IMG_1.HEIC");
  // The folder now has no user of the sidecar, so the answer that follows can come only from the
  // library's row.
  fs::remove(dir() / "IMG_1.HEIC");
  EXPECT_TRUE(sidecar_in_use(dir() / "IMG_1.aae"));
  EXPECT_TRUE(db::library_file_uses_stem(dir().string(), "img_1").value());
  // As a pattern "%" would match any name that begins with IMG; here it has to count as a plain
  // character.
  EXPECT_FALSE(db::library_file_uses_stem(dir().string(), "IMG%").value());
  // The stem is IMG, a backslash and 1. The backslash must not act as an escape that makes it
  // match another name.
  EXPECT_FALSE(db::library_file_uses_stem(dir().string(), "IMG\\1").value());
  add("IMGX1.JPG");
  // Both IMG_1.HEIC and IMGX1.JPG begin with a match for IMG_ read as a pattern, but it is the
  // stem of neither.
  EXPECT_FALSE(db::library_file_uses_stem(dir().string(), "IMG_").value());
  // A full file name counts as well, since a sidecar may be named after it, as in IMG_1.HEIC.xmp.
  EXPECT_TRUE(db::library_file_uses_stem(dir().string(), "IMGX1.JPG").value());
}

class DeleteBatch : public DeleteLibrary {};

TEST_F(DeleteBatch, WithoutSelection) {
  // Without faults the real disk steps run. The result is compared only when no error is expected.
  struct Case {
    const char* name;
    std::function<std::vector<BatchDeleteFile>(DeleteLibrary&)> setup;
    std::optional<platform::FaultPlan> faults;
    std::string error;
    BatchDeleteResult result;
    std::vector<std::string> gone, stay;
  };
  // Builds a plan that refuses each step on a path with one of the given endings and lets the
  // others through. The hook keeps its own copy of the endings, because it is called after this
  // function has returned.
  auto failing = [](std::vector<std::string> suffixes) {
    return platform::FaultPlan{.before =
                                   [suffixes](platform::FsStep, const fs::path& p) {
                                     for (const auto& s : suffixes)
                                       if (p.string().ends_with(s)) return EACCES;
                                     return 0;
                                   },
                               .after = {},
                               .before_publish = {}};
  };
  const std::vector<Case> cases = {
      {"the empty list", [](DeleteLibrary&) { return std::vector<BatchDeleteFile>{}; }, {}, "", {{}, 0, {}}, {}, {}},
      {"a file twice and a file that is another's paired file go once",
       [](DeleteLibrary& l) {
         l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         l.add("IMG_2.JPG");
         // File 1 takes its partner 2 along, so the later entries for 1 and 2 find nothing left to
         // do and must not count as failures: three ids, no failure.
         return std::vector<BatchDeleteFile>{l.listed(1), l.listed(3), l.listed(1), l.listed(2)};
       },
       {}, "", {{1, 2, 3}, 0, {}}, {"IMG_1.HEIC", "IMG_1.MOV", "IMG_2.JPG"}, {}},
      {"two paired files sharing one sidecar handle it once",
       [](DeleteLibrary& l) {
         l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         // Both IMG_1.HEIC and IMG_1.MOV lead to this sidecar by their stem. A second attempt
         // would find it gone, and the expected failure count is 0.
         l.put("IMG_1.xmp");
         return std::vector<BatchDeleteFile>{l.listed(1)};
       },
       {}, "", {{1, 2}, 0, {}}, {"IMG_1.xmp"}, {}},
      {"an unreachable paired file stops the batch before the first deletion",
       [](DeleteLibrary& l) {
         l.add("IMG_2.JPG");
         l.add("IMG_1.HEIC", "live_photo", 3);
         l.add("IMG_1.MOV");
         fs::remove(l.dir() / "IMG_1.MOV");
         // The sound file comes first in the list and still stays, which shows that the partners
         // of the whole batch are checked before anything is deleted.
         return std::vector<BatchDeleteFile>{l.listed(1), l.listed(2)};
       },
       {}, "original_unavailable: {dir}/IMG_1.MOV", {}, {}, {"IMG_2.JPG", "IMG_1.HEIC"}},
      {"a refused trash keeps the file, its row and its paired files",
       [](DeleteLibrary& l) {
         l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         l.add("IMG_2.JPG");
         // Photo 1 is refused, so its video is not tried and 1 joins the refused ids; the batch
         // goes on and deletes 3.
         return std::vector<BatchDeleteFile>{l.listed(1), l.listed(3)};
       },
       failing({"IMG_1.HEIC"}), "", {{3}, 1, {1}}, {"IMG_2.JPG"}, {"IMG_1.HEIC", "IMG_1.MOV"}},
      {"a paired file that fails keeps its row and counts",
       [](DeleteLibrary& l) {
         l.add("IMG_1.HEIC", "live_photo", 2);
         l.add("IMG_1.MOV");
         // The photo is already gone when its video fails. The video counts as a failure, but the
         // list of refused ids stays empty, as it names main files.
         return std::vector<BatchDeleteFile>{l.listed(1)};
       },
       failing({"IMG_1.MOV"}), "", {{1}, 1, {}}, {"IMG_1.HEIC"}, {"IMG_1.MOV"}},
      {"two failing XMP sidecars count once, two failing Apple sidecars twice",
       [](DeleteLibrary& l) {
         l.add("A.JPG");
         l.add("B.JPG");
         // The two XMP failures count as one and the two Apple ones as two, which makes 3. Both
         // photos are deleted all the same, rows included.
         for (const char* s : {"A.JPG.xmp", "B.xmp", "A.aae", "B.JPG.aae"}) l.put(s);
         return std::vector<BatchDeleteFile>{l.listed(1), l.listed(2)};
       },
       failing({".xmp", ".aae"}), "", {{1, 2}, 3, {}}, {"A.JPG", "B.JPG"}, {"A.JPG.xmp", "B.xmp", "A.aae", "B.JPG.aae"}},
      {"a stale path refuses the whole batch",
       [](DeleteLibrary& l) {
         l.add("IMG_1.JPG");
         l.add("IMG_2.JPG");
         // The first entry is correct and the second gives row 2 a path it does not have; the one
         // stale entry holds back both files.
         return std::vector<BatchDeleteFile>{l.listed(1), {2, (l.dir() / "IMG_3.JPG").string()}};
       },
       {}, "File moved or renamed since it was listed: {dir}/IMG_3.JPG", {}, {}, {"IMG_1.JPG", "IMG_2.JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto files = c.setup(*this);
    const platform::FileSteps steps = c.faults ? platform::FileSteps(*c.faults) : platform::FileSteps();
    ::testing::internal::CaptureStderr();
    auto r = batch(steps, files, false, true, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      std::string want = c.error;
      want.replace(want.find("{dir}"), 5, dir().string());
      EXPECT_EQ(r.error(), want);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.result);
      for (auto id : c.result.deleted_file_ids) EXPECT_FALSE(has_row(id)) << id;
      // A refused file must keep its row, or it would be on disk without being in the library.
      for (auto id : c.result.trash_failed_file_ids) EXPECT_TRUE(has_row(id)) << id;
    }
    for (const auto& g : c.gone) EXPECT_FALSE(there(g)) << g;
    for (const auto& s : c.stay) EXPECT_TRUE(there(s)) << s;
    EXPECT_TRUE(no_record_left());
  }
}

TEST_F(DeleteBatch, ASelectionDeletesThePartTheUserChose) {
  // The scope says which part of a RAW pair goes. The last flag marks the case where the RAW file
  // stays without its JPEG and its row has to be cleaned up.
  struct Case {
    const char* name;
    RawPairDeleteScope scope;
    bool live = false;
    std::vector<std::string> gone, stay;
    std::vector<std::int64_t> deleted;
    bool raw_loses_pairing = false;
  };
  const std::vector<Case> cases = {
      {"both", RawPairDeleteScope::both, false,
       {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR2.xmp", "IMG_1.aae"}, {"IMG_2.JPG"}, {1, 2}},
      // The kept JPEG claims the stem's XMP and the .aae, which it uses too.
      {"raw", RawPairDeleteScope::raw, false, {"IMG_1.CR2", "IMG_1.CR2.xmp"}, {"IMG_1.JPG", "IMG_1.xmp", "IMG_1.aae"}, {1}},
      {"companion", RawPairDeleteScope::companion, false, {"IMG_1.JPG"},
       {"IMG_1.CR2", "IMG_1.xmp", "IMG_1.CR2.xmp", "IMG_1.aae"}, {2}, true},
      {"a Live Photo goes whole whatever the scope", RawPairDeleteScope::raw, true,
       {"IMG_1.HEIC", "IMG_1.MOV", "IMG_1.xmp", "IMG_1.aae"}, {"IMG_2.JPG"}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.live) {
      add("IMG_1.HEIC", "live_photo", 2);
      add("IMG_1.MOV");
    } else {
      add("IMG_1.CR2", "raw_jpeg_pair", 2);
      add("IMG_1.JPG");
      // Named after the RAW file's full name, so it goes with the RAW file, while IMG_1.xmp and
      // IMG_1.aae belong to the stem and stay as long as either file does.
      put("IMG_1.CR2.xmp");
    }
    add("IMG_2.JPG");
    put("IMG_1.xmp");
    put("IMG_1.aae");
    // Gives row 1 a thumbnail, so that its absence in the companion case shows a removal.
    give_thumbnail(1);
    // The companions run parallel to the files, one entry for each, so row 2 here belongs to the
    // single file listed(1).
    FileDeleteSelection sel{library(), c.scope, {listed(2)}};
    auto r = batch(platform::FileSteps(), {listed(1)}, false, true, sel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (BatchDeleteResult{c.deleted, 0, {}}));
    for (const auto& g : c.gone) EXPECT_FALSE(there(g)) << g;
    for (const auto& s : c.stay) EXPECT_TRUE(there(s)) << s;
    for (auto id : c.deleted) EXPECT_FALSE(has_row(id));
    if (c.raw_loses_pairing) {
      // The RAW row must not go on naming a partner that was deleted.
      EXPECT_EQ(subtype_of(1), std::nullopt);
      EXPECT_FALSE(has_thumbnail(1)) << "made from the JPEG that went";
    }
    EXPECT_TRUE(no_record_left());
  }
}

TEST_F(DeleteBatch, ASelectionThatNoLongerDescribesTheLibraryIsRefused) {
  // The change is applied after the selection was made, to the library, the files or the selection
  // itself. This plays the part of a library that changed after the user chose.
  struct Case {
    const char* name;
    std::function<void(DeleteLibrary&, std::vector<BatchDeleteFile>&, FileDeleteSelection&)> change;
    bool group = true;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another library", [](DeleteLibrary&, auto&, FileDeleteSelection& s) { s.library_id = "other"; }, true,
       "Library changed"},
      {"companions of the wrong length", [](DeleteLibrary&, auto&, FileDeleteSelection& s) { s.companions.push_back(std::nullopt); },
       true, "RAW pair selection changed"},
      {"an id twice",
       [](DeleteLibrary& l, std::vector<BatchDeleteFile>& f, FileDeleteSelection& s) {
         f.push_back(l.listed(2));
         // Keeps the two lists equally long, so that the length is not what is wrong. Row 2 is
         // already the companion of file 1 and now stands in the selection twice.
         s.companions.push_back(std::nullopt);
       },
       true, "RAW pair selection changed"},
      {"a RAW pair while pairs are not grouped", [](DeleteLibrary&, auto&, auto&) {}, false,
       "File deletion selection changed"},
      {"a renamed file", [](DeleteLibrary& l, auto&, auto&) { l.rename_row(1, "IMG_9.CR2"); }, true,
       "File deletion selection changed"},
      {"a partner paired anew", [](DeleteLibrary& l, auto&, auto&) { l.set_partner(1, 3); }, true,
       "File deletion selection changed"},
      {"a companion gone from the library", [](DeleteLibrary& l, auto&, auto&) { l.drop_row(2); }, true,
       "File deletion selection changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    add("IMG_1.CR2", "raw_jpeg_pair", 2);
    add("IMG_1.JPG");
    // The third row is there so that a case can give the RAW file another existing partner.
    add("IMG_3.JPG");
    // Files and companions are read before the change, or the selection would already match the
    // new state.
    std::vector<BatchDeleteFile> files{listed(1)};
    FileDeleteSelection sel{library(), RawPairDeleteScope::both, {listed(2)}};
    c.change(*this, files, sel);
    auto r = batch(platform::FileSteps(), files, false, c.group, sel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The selection is checked before any file is touched, so both halves of the pair are still
    // there.
    EXPECT_TRUE(there("IMG_1.CR2") && there("IMG_1.JPG"));
    EXPECT_TRUE(no_record_left());
  }
}

TEST_F(DeleteBatch, AFailedRowsStepKeepsItsRecordAndTheNextStartFinishesIt) {
  add("IMG_1.HEIC", "live_photo", 2);
  add("IMG_1.MOV");
  add("IMG_2.JPG");
  // The hook fails the start of the rows step, which comes after the files have gone to the trash.
  // The deletion cannot be taken back at that point, so it has to be finished later.
  auto r = batch(platform::FileSteps(), {listed(1), listed(3)}, false, true, std::nullopt,
                 [](std::string_view p) { return p == "db-begin" ? EIO : 0; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error while deleting files from DB: Input/output error (os error 5)");
  EXPECT_FALSE(there("IMG_1.HEIC") || there("IMG_1.MOV") || there("IMG_2.JPG"));
  // Three rows now describe files that are gone; the record that is left tells the next start
  // about them.
  EXPECT_TRUE(has_row(1) && has_row(2) && has_row(3));
  EXPECT_FALSE(no_record_left());
  // Meanwhile IMG_2.JPG came back (restored from the trash): its row stays.
  put("IMG_2.JPG");
  // Recovery looks at the disk again before it deletes a row: files 1 and 2 are gone and lose
  // theirs, while file 3 is back and keeps its own.
  auto report = recover();
  // Counts records and not files: the whole batch had one.
  EXPECT_EQ(report.finished, 1);
  EXPECT_FALSE(has_row(1) || has_row(2));
  EXPECT_TRUE(has_row(3));
  EXPECT_TRUE(no_record_left());
}

}  // namespace
}  // namespace vyx::fileops
