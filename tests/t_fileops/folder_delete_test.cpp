// Folder deletion: every refusal of the checks, a token that goes stale when the folder is
// replaced by another of the same name, a network mount answered without a try, a trash that
// cannot take the folder offering the permanent delete, a reported success with the folder still
// there, and a permanent delete that stops part way taking only the rows of what went.
#include <gtest/gtest.h>
#include <sys/statfs.h>

#include "folder_env.hpp"
#include "t_cmds/fileops/folder_delete.hpp"
#include "t_sqlite/db_paths.hpp"

namespace vyx::fileops {
namespace {

// Adds the two-step deletion to the library fixture: a check that yields a token, then a delete
// that has to present it.
class FolderDelete : public FolderLibrary {
 protected:
  // Prepares and deletes `folder` to the trash as the interface does; standard error in `err`.
  Result<FolderTrashResult> prepared_trash(const fs::path& folder, const platform::FileSteps& steps, std::string& err) {
    // When the check refuses, its error is returned and `err` stays as it was. The token is also
    // stored, so a test can go on to the permanent delete with it.
    VYX_TRY(std::string token, prepare_folder_delete(folder.string(), library()));
    token_ = token;
    ::testing::internal::CaptureStderr();
    auto result = delete_folder(op_run(steps), folder.string(), library(), token);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  std::string token_;
};

TEST_F(FolderDelete, EveryCheckRefusesInItsOrder) {
  const fs::path trip = dir() / "Trip";
  folder(trip);
  fs::create_directories(dir() / "plain");  // no row
  fs::create_directory_symlink(trip, dir() / "link");
  // A folder with a row of its own that would pass, were it not for the root of album 2 inside it.
  folder(dir() / "holder");
  album(2, dir() / "holder" / "nested");
  folder(home_.path() / "stray", 9);  // a row of an album that does not exist
  fs::create_directories(home_.path() / "outside");
  // The row is made for a real directory, which is then swapped for a link leading out of the
  // album: having a row does not excuse a link.
  folder(dir() / "escape");
  fs::remove(dir() / "escape");
  fs::create_directory_symlink(home_.path() / "outside", dir() / "escape");
  const std::string db_folder = fs::path(*db::db_path_for_library(library())).parent_path().string();
  {
    auto c = connect();
    // Album 3 is rooted one level above the database's folder. That folder is then neither an
    // album root nor outside its album, so the check for the database is the one that refuses it.
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (3, 'data', ?1)",
                                fs::path(db_folder).parent_path().string()));
  }
  folder(db_folder, 3);
  struct Case {
    std::string path, error;
  };
  // Each path gets past the checks listed above it and stops at its own. "Trip/../Trip" leads to a
  // folder that may be deleted, yet is refused for its form.
  const std::vector<Case> cases = {
      {"relative/Trip", "Invalid folder deletion path"},
      {(dir() / "Trip" / ".." / "Trip").string(), "Invalid folder deletion path"},
      {(dir() / "link").string(), "Folder deletion requires a regular directory"},
      {(dir() / "escape").string(), "Folder deletion requires a regular directory"},
      {(dir() / "plain").string(), "Folder is not in the current library"},
      {(home_.path() / "stray").string(), "Folder has no owning album"},
      {dir().string(), "Cannot delete an album root or a folder outside its album"},
      {(dir() / "holder").string(), "Cannot delete a directory containing an album root"},
      {db_folder, "Cannot delete a directory containing the library database"},
  };
  for (const auto& k : cases) {
    auto checked = prepare_folder_delete(k.path, library());
    ASSERT_FALSE(checked) << k.path;
    EXPECT_EQ(checked.error(), k.error) << k.path;
  }
  // The control: an ordinary folder still passes with all the refused ones around it.
  EXPECT_TRUE(prepare_folder_delete(trip.string(), library()));
}

TEST_F(FolderDelete, ATokenNamesThatVeryFolder) {
  const fs::path trip = dir() / "Trip";
  folder(trip);
  auto token = prepare_folder_delete(trip.string(), library());
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(token->starts_with(trip.string() + ":")) << *token;
  // A file added inside changes nothing; another folder under the same name does.
  testkit::write_file(trip / "new.jpg", "x");
  EXPECT_TRUE(check_deletion_target_unchanged(trip.string(), *token));
  // Renamed and not deleted, so both directories exist at once and the new one cannot be given the
  // old one's inode number.
  fs::rename(trip, dir() / "Trip.old");
  fs::create_directories(trip);
  const platform::FileSteps steps;
  // The path matches the token's and the folder is a valid one, so only the exchange can be the
  // reason for the refusal. Neither directory may be touched.
  auto refused = delete_folder_permanently(op_run(steps), trip.string(), library(), *token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Deletion target changed; cancel and select the folder again");
  EXPECT_TRUE(fs::exists(trip));
  EXPECT_TRUE(fs::exists(dir() / "Trip.old" / "new.jpg"));
}

TEST_F(FolderDelete, ToTheTrashWithItsRows) {
  const fs::path trip = dir() / "Trip";
  const std::int64_t id = folder(trip);
  folder(trip / "day");
  const std::int64_t photo = file(trip / "day", "a.jpg");
  const std::int64_t kept = file(dir(), "keep.jpg");
  const platform::FileSteps steps;
  std::string err;
  auto result = prepared_trash(trip, steps, err);
  ASSERT_TRUE(result) << result.error();
  // The count is of folders, not files: Trip and Trip/day make 2, and a.jpg adds nothing.
  EXPECT_EQ(*result, (FolderTrashResult{2, false, false, std::nullopt}));
  EXPECT_FALSE(fs::exists(trip));
  EXPECT_TRUE(fs::exists(trashed(trip) / "day" / "a.jpg"));
  EXPECT_FALSE(folder_path(id));
  EXPECT_FALSE(has_row(photo));
  EXPECT_TRUE(has_row(kept));
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderDelete, ANetworkMountIsAnsweredWithoutATry) {
  const fs::path trip = dir() / "Trip";
  folder(trip);
  const platform::FileSteps steps;
  auto token = prepare_folder_delete(trip.string(), library());
  ASSERT_TRUE(token);
  for (std::int64_t type : {std::int64_t{0x6969}, std::int64_t{0xFF534D42}, std::int64_t{0x65735546}}) {
    // The last argument supplies the file system type, so no network mount is needed. One token
    // serves all three rounds because the folder is left untouched each time.
    auto result = delete_folder(op_run(steps), trip.string(), library(), *token,
                                [type](const fs::path&) -> Result<std::int64_t> { return type; });
    ASSERT_TRUE(result) << result.error();
    // No folder removed, the permanent delete offered, and no doubt about a partial result, since
    // nothing was tried.
    EXPECT_EQ(*result, (FolderTrashResult{0, true, false, "This network location does not support the trash"}));
    EXPECT_TRUE(fs::exists(trip));
  }
  EXPECT_FALSE(is_network_fs_type(0xEF53));  // ext4
}

TEST_F(FolderDelete, AMountWithoutATrashOffersThePermanentDelete) {
  struct statfs shm {};
  if (::statfs("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // string literal.
  char tmpl[] = "/dev/shm/vyx-folder-delete-XXXXXX";
  const fs::path base = ::mkdtemp(tmpl);
  use_folder(base);
  const fs::path trip = dir() / "Trip";
  folder(trip);
  file(trip, "a.jpg");
  const platform::FileSteps steps;
  std::string err;
  auto result = prepared_trash(trip, steps, err);
  ASSERT_TRUE(result) << result.error();
  // Whether /dev/shm has a trash depends on the system, so both outcomes are accepted and each is
  // checked in its own way.
  if (!result->error) {
    // This system keeps a trash on the mount after all: nothing to offer.
    EXPECT_FALSE(fs::exists(trip));
  } else {
    EXPECT_TRUE(result->can_delete_permanently) << *result->error;
    // Set although the photo is still there: once the trash was tried and failed, the result does
    // not promise that nothing moved.
    EXPECT_TRUE(result->may_have_partially_completed);
    EXPECT_NE(err.find("Failed to move folder to trash: " + trip.string()), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(trip / "a.jpg"));
    // The token from the first attempt still holds, as the failed trash left the same folder in
    // place.
    auto removed = delete_folder_permanently(op_run(steps), trip.string(), library(), token_);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(trip));
  }
  // The folder lies outside the temporary home, so the test removes it itself.
  std::error_code ec;
  fs::remove_all(base, ec);
}

TEST_F(FolderDelete, AReportedSuccessWithTheFolderStillThereIsUncertain) {
  const fs::path trip = dir() / "Trip";
  folder(trip);
  const std::int64_t photo = file(trip, "a.jpg");
  // The trash reports success, and a folder of that name is there again at once.
  platform::FaultPlan plan;
  // Runs once the trash step is done and puts an empty folder at the same path, so the check that
  // follows finds the name taken.
  plan.after = [&](platform::FsStep step, const fs::path& p) {
    if (step == platform::FsStep::trash) fs::create_directories(p);
  };
  const platform::FileSteps steps(plan);
  std::string err;
  auto result = prepared_trash(trip, steps, err);
  ASSERT_TRUE(result) << result.error();
  const std::string message =
      "Uncertain folder trash result: " + trip.string() + ": The folder still exists after the trash operation";
  // No folder is counted and no permanent delete is offered, because what now stands at the path
  // may not be what the user chose.
  EXPECT_EQ(*result, (FolderTrashResult{0, false, true, message}));
  EXPECT_NE(err.find(message), std::string::npos) << err;
  EXPECT_FALSE(has_row(photo));  // its file went to the trash
}

TEST_F(FolderDelete, PermanentDeleteRefusesLinksAndRollsPartialRemovalsForward) {
  const fs::path trip = dir() / "Trip";
  const std::int64_t trip_id = folder(trip);
  std::vector<std::int64_t> photos;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) photos.push_back(file(trip, n));
  fs::create_directory_symlink(trip, dir() / "link");
  const platform::FileSteps plain;
  auto token = prepare_folder_delete(trip.string(), library());
  ASSERT_TRUE(token);
  // The token belongs to Trip, yet the error is about the directory: the kind of target is checked
  // before the token.
  auto link = delete_folder_permanently(op_run(plain), (dir() / "link").string(), library(), *token);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Folder deletion requires a regular directory");
  testkit::write_file(dir() / "file.jpg", "x");
  auto a_file = delete_folder_permanently(op_run(plain), (dir() / "file.jpg").string(), library(), *token);
  ASSERT_FALSE(a_file);
  EXPECT_EQ(a_file.error(), "Folder deletion requires a regular directory");

  // The second removal fails: the first file is gone with its row, the others stay listed.
  int removals = 0;
  platform::FaultPlan plan;
  // The counter only advances on remove steps, because && stops at any other. The second one gets
  // EACCES and all others go through.
  plan.before = [&](platform::FsStep step, const fs::path&) { return step == platform::FsStep::remove && ++removals == 2 ? EACCES : 0; };
  auto failed = delete_folder_permanently(op_run(platform::FileSteps(plan)), trip.string(), library(), *token);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to permanently delete folder: " + trip.string())) << failed.error();
  int gone = 0;
  // Directory order decides which file goes first, so no name is assumed: each row is compared
  // with its own file, index 0 being a.jpg.
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const bool there = fs::exists(trip / std::string(1, char('a' + i)).append(".jpg"));
    EXPECT_EQ(has_row(photos[i]), there);
    gone += !there;
  }
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(folder_path(trip_id));
  EXPECT_TRUE(no_record_left());
  // The same token works again after the partial failure, because losing a file does not make it
  // another folder.
  auto done = delete_folder_permanently(op_run(plain), trip.string(), library(), *token);
  ASSERT_TRUE(done) << done.error();
  // One folder, although two photos went with it.
  EXPECT_EQ(*done, 1u);
  EXPECT_FALSE(fs::exists(trip));
  EXPECT_TRUE(fs::is_symlink(dir() / "link"));  // the link to it stays, dangling
}

}  // namespace
}  // namespace vyx::fileops
