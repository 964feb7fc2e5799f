// Folder rename, move and copy: the rows follow the disk exactly (a sibling whose name merely
// starts alike, or matches as a LIKE pattern would, keeps its rows), the refusals leave
// everything in place, and a database step that fails brings the disk back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "folder_env.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"

namespace vyx::fileops {
namespace {


// A folder of its own in /dev/shm, removed afterwards.
struct ShmFolder {
  fs::path path;
  ShmFolder() {
    // mkdtemp replaces the six X's in place and creates the directory under that name, so the
    // template has to be a writable array and each test gets a folder of its own.
    char tmpl[] = "/dev/shm/vyx-folders-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ShmFolder() {
    // The error_code overload reports a failed removal instead of throwing, because an exception
    // that leaves a destructor ends the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using FolderOps = FolderLibrary;

TEST_F(FolderOps, RenameMovesTheAlbumRootAndItsSubtreeButNoLookAlikeSibling) {
  const platform::FileSteps steps;
  // "50%_off" would match "50Xoff" and "50%_offer" through a LIKE pattern; only the subtree moves.
  const fs::path sale = dir() / "50%_off", sub = sale / "day_1";
  // The ids are taken before the rename. The paths in the rows change, so the id is what still
  // finds the same row afterwards.
  const std::int64_t sale_id = folder(sale), sub_id = folder(sub);
  // folder() creates missing parents on disk but adds a row for the last folder only, so "50Xoff"
  // itself has no row. As a LIKE pattern "50%_off/day_1" would also match "50Xoff/day_1", and a
  // bare prefix test on "50%_off" would also catch "50%_offer".
  const std::int64_t look_alike = folder(dir() / "50Xoff" / "day_1"), longer = folder(dir() / "50%_offer");
  const std::int64_t photo = file(sub, "a.jpg");
  auto renamed = rename_folder(sale.string(), "sale", op_run(steps));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, (dir() / "sale").string());
  EXPECT_EQ(folder_path(sale_id), (dir() / "sale").string());
  EXPECT_EQ(folder_path(sub_id), (dir() / "sale" / "day_1").string());
  EXPECT_EQ(folder_path(look_alike), (dir() / "50Xoff" / "day_1").string());
  EXPECT_EQ(folder_path(longer), (dir() / "50%_offer").string());
  EXPECT_TRUE(fs::exists(dir() / "sale" / "day_1" / "a.jpg"));
  // The photo's row names its folder by folder_id, so it stays valid while the folder's path
  // changes under it.
  EXPECT_TRUE(has_row(photo));

  // The album root: albums.path and every row below it; a sibling album "lib2" keeps its own.
  album(2, base_ / "lib2");
  const std::int64_t sibling = folder(base_ / "lib2", 2);
  auto root = rename_folder(dir().string(), "Photos", op_run(steps));
  ASSERT_TRUE(root);
  // The root's path stands in two tables, albums and afolders (row 1), and both have to change
  // together.
  EXPECT_EQ(album_path(1), (base_ / "Photos").string());
  EXPECT_EQ(folder_path(1), (base_ / "Photos").string());
  // This row has now followed two renames: "50%_off/day_1" became "sale/day_1", and then the part
  // above it became "Photos". The second rename therefore had to start from the path the first one
  // wrote.
  EXPECT_EQ(folder_path(sub_id), (base_ / "Photos" / "sale" / "day_1").string());
  EXPECT_EQ(album_path(2), (base_ / "lib2").string());
  EXPECT_EQ(folder_path(sibling), (base_ / "lib2").string());
  // The album root has a new name on disk, so the fixture's own path has to follow it before the
  // fixture is used again.
  dir_ = base_ / "Photos";
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderOps, RenameWhoseRowsFailGoesBackToItsOldName) {
  const platform::FileSteps steps;
  const fs::path trip = dir() / "Trip";
  const std::int64_t id = folder(trip);
  const std::int64_t photo = file(trip, "a.jpg");
  ::testing::internal::CaptureStderr();
  // failing() answers EIO at the point named "db-commit" and 0 at the others, so the run fails at
  // its database step and not at a file step. The disk has to be brought back to match rows that
  // never changed.
  auto renamed = rename_folder(trip.string(), "Journey", op_run(steps, failing("db-commit")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(renamed);
  // The reason is read from stderr, which is why the call is captured. find() is used because the
  // text of the database error may follow the prefix.
  EXPECT_NE(err.find("Error while renaming root folder in DB: "), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(trip / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir() / "Journey"));
  EXPECT_EQ(folder_path(id), trip.string());
  EXPECT_TRUE(has_row(photo));
  EXPECT_TRUE(no_record_left());

  // A folder that appears at the new name after the check is never replaced, empty or not.
  platform::FaultPlan plan;
  // The hook runs just before the rename step, after an earlier check could have found the name
  // free. A plain POSIX rename silently replaces an empty directory, so the empty "Journey" is the
  // case that a check beforehand can't cover. Returning 0 lets the step itself go on.
  plan.before = [&](platform::FsStep step, const fs::path&) {
    if (step == platform::FsStep::rename) fs::create_directories(dir() / "Journey");
    return 0;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(rename_folder(trip.string(), "Journey", op_run(platform::FileSteps(plan))));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(trip / "a.jpg"));
  // Still empty means that "Trip" was not moved inside the folder that appeared either.
  EXPECT_TRUE(fs::is_empty(dir() / "Journey"));
}

TEST_F(FolderOps, MoveRefusalsMoveNothing) {
  const platform::FileSteps steps;
  const fs::path a = dir() / "A", b = a / "B", c = b / "C";
  folder(a);
  folder(b);
  folder(c);
  file(c, "x.jpg");
  // album() writes to the albums table only. "A2" exists on disk merely as the parent of "inner"
  // and neither has a folder row, so the refusal for it has to come from the album roots and can't
  // rest on afolders.
  album(2, dir() / "A2" / "inner");
  struct Case {
    fs::path source, parent;
    std::string error;
  };
  // In order: into its own subfolder, into itself, into the parent it already has, a source that
  // doesn't exist, an album root, and a folder with another album's root below it. The first three
  // share one message, which names the destination and not the source.
  const std::vector<Case> cases = {
      {b, c, "Invalid folder move destination: " + c.string()},
      {b, b, "Invalid folder move destination: " + b.string()},
      {b, a, "Invalid folder move destination: " + a.string()},
      {dir() / "nope", a, "Folder does not exist: " + (dir() / "nope").string()},
      {dir(), base_, "Cannot move an album root"},
      {dir() / "A2", a, "Cannot move a directory containing an album root"},
  };
  // Both kinds of move have to refuse with the same text. One tree serves all the cases because a
  // refusal changes nothing; a case that did move something would upset the ones after it.
  for (const auto& k : cases) {
    auto moved = move_folder(k.source.string(), 1, k.parent.string(), "keep", op_run(steps));
    ASSERT_FALSE(moved) << k.source;
    EXPECT_EQ(moved.error(), k.error);
    auto out = move_folder_outside_library(k.source.string(), k.parent.string(), "keep", op_run(steps));
    ASSERT_FALSE(out) << k.source;
    EXPECT_EQ(out.error(), k.error);
  }
  EXPECT_TRUE(fs::exists(c / "x.jpg"));
  EXPECT_TRUE(fs::exists(dir() / "A2" / "inner"));
  // Replacing a folder that holds the source would remove the source with it.
  const fs::path deep = dir() / "T" / "T";
  folder(dir() / "T");
  folder(deep);
  file(deep, "y.jpg");
  // Moving "T/T" up to dir() makes "T" the target, which is the folder that holds the source. With
  // "replace" the target would be set aside and removed, and the source with it.
  auto up = move_folder(deep.string(), 1, dir().string(), "replace", op_run(steps));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), "Invalid folder move destination: " + dir().string());
  // A copy has the same problem although it leaves its source alone: the replaced folder goes away
  // at the end, and the source lies inside it.
  auto copy_up = copy_folder(deep.string(), dir().string(), 1, "replace", op_run(steps));
  ASSERT_FALSE(copy_up);
  EXPECT_EQ(copy_up.error(), "Invalid folder copy destination: " + dir().string());
  EXPECT_TRUE(fs::exists(deep / "y.jpg"));
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderOps, MovesTakeFreeNamesWithoutReplaceAndCarryTheirRows) {
  const platform::FileSteps steps;
  const fs::path dest = dir() / "dest";
  folder(dest);
  folder(dest / "Trip");
  // "dest/Trip" is taken from the start, so round 1 gets "Trip(1)". Round 2 finds "Trip" and
  // "Trip(1)" taken and gets "Trip(2)".
  for (int round = 1; round <= 2; ++round) {
    const fs::path trip = dir() / "src" / "Trip";
    // The source is built again in each round. folder() finds its id by path, so this relies on
    // the previous round having moved the old row away from this path.
    const std::int64_t id = folder(trip);
    const std::int64_t day = folder(trip / "day");
    const std::int64_t photo = file(trip / "day", "a.jpg");
    auto moved = move_folder(trip.string(), 1, dest.string(), "keep", op_run(steps));
    ASSERT_TRUE(moved) << moved.error();
    const fs::path expected = dest / fmt::format("Trip({})", round);
    EXPECT_EQ(*moved, expected.string());
    EXPECT_FALSE(fs::exists(trip));
    EXPECT_TRUE(fs::exists(expected / "day" / "a.jpg"));
    // The ids are those from before the move: the rows are changed in place, not deleted and added
    // anew, and so the photo's folder_id still holds.
    EXPECT_EQ(folder_path(id), expected.string());
    EXPECT_EQ(folder_path(day), (expected / "day").string());
    EXPECT_TRUE(has_row(photo));
  }
  // The folder that was in the way has received nothing: "keep" picks another name and doesn't
  // merge.
  EXPECT_TRUE(fs::is_empty(dest / "Trip"));
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderOps, MoveIntoAnotherAlbumTakesTheThumbnailsAlong) {
  const platform::FileSteps steps;
  album(2, base_ / "other");
  folder(base_ / "other", 2);
  const fs::path trip = dir() / "Trip";
  const std::int64_t id = folder(trip);
  const std::int64_t photo = file(trip, "a.jpg");
  {
    // The block closes this connection before the move opens its own work on the database.
    auto c = connect();
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (?1, 0, 'k1')", photo));
  }
  const std::string key = cache::get_current_library_key();
  // The cache path is built from the album id as well as the thumbnail key, so the same "k1" has
  // one place under album 1 and another under album 2. If the file stayed behind, the moved
  // photo's thumbnail would be looked for where there is none.
  auto from = cache::build_thumbnail_cache_path(key, 1, "k1", "jpg");
  auto to = cache::build_thumbnail_cache_path(key, 2, "k1", "jpg");
  ASSERT_TRUE(from && to);
  testkit::write_file(*from, "thumbnail");
  auto moved = move_folder(trip.string(), 2, (base_ / "other").string(), "keep", op_run(steps));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(folder_album(id), 2);
  EXPECT_FALSE(fs::exists(*from));
  // The content is plain text and no image, so finding it here shows that the file was carried
  // over and not generated again.
  EXPECT_EQ(testkit::read_file(*to), "thumbnail");
}

TEST_F(FolderOps, ReplaceAcrossFileSystemsKeepsTheOldFolderUntilTheRowsAreWritten) {
  if (!testkit::second_file_system()) GTEST_SKIP() << "/dev/shm is not a second file system";
  ShmFolder shm;
  const platform::FileSteps steps;
  use_folder(shm.path);  // the album lives in /dev/shm; the source comes from the temporary home
  const fs::path outside = home_.path() / "incoming" / "Trip";
  fs::create_directories(outside / "day");
  testkit::write_file(outside / "day" / "new.jpg", "new");
  const fs::path old = dir() / "Trip";
  const std::int64_t old_id = folder(old);
  const std::int64_t old_photo = file(old, "old.jpg");

  // The rows fail: the source is back whole and so is the folder it was to replace.
  std::vector<std::string> seen_backup;
  // This point looks at the disk at the moment of the database step, before it fails it. The
  // replaced folder must by then be under a backup name in the same directory; had it been deleted
  // already, there would be nothing to put back.
  auto point = [&](std::string_view name) {
    if (name != "db-commit") return 0;
    for (auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with(".vyx-backup-")) seen_backup.push_back(e.path().string());
    return EIO;
  };
  auto failed = move_folder(outside.string(), 1, dir().string(), "replace", op_run(steps, point));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Error while moving folder in DB: ")) << failed.error();
  // One entry means that the step was reached once and that a single backup stood there at that
  // time.
  EXPECT_EQ(seen_backup.size(), 1u);
  EXPECT_EQ(testkit::read_file(outside / "day" / "new.jpg"), "new");
  EXPECT_EQ(testkit::read_file(old / "old.jpg"), "bytes of " + (old / "old.jpg").string());
  // The old folder is back as it was, without the new folder's "day" merged into it.
  EXPECT_FALSE(fs::exists(old / "day"));
  EXPECT_TRUE(has_row(old_photo));
  for (auto& e : fs::directory_iterator(dir())) EXPECT_FALSE(e.path().filename().string().starts_with(".vyx-"));

  // The move itself: the old folder's rows go, the new one is in place, no backup is left.
  auto moved = move_folder(outside.string(), 1, dir().string(), "replace", op_run(steps));
  // The same call without the failing point now succeeds, so the failed attempt left a state from
  // which the move can be repeated.
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(testkit::read_file(old / "day" / "new.jpg"), "new");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(has_row(old_photo));
  // A folder stands at the same path again, but the replaced folder's own row is gone, so its old
  // id finds nothing.
  EXPECT_FALSE(folder_path(old_id));
  for (auto& e : fs::directory_iterator(dir())) EXPECT_FALSE(e.path().filename().string().starts_with(".vyx-"));
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderOps, ALinkToItsOwnParentCrossesFileSystemsAsALink) {
  if (!testkit::second_file_system()) GTEST_SKIP() << "/dev/shm is not a second file system";
  ShmFolder shm;
  const platform::FileSteps steps;
  const fs::path trip = dir() / "Trip";
  folder(trip);
  file(trip, "a.jpg");
  // The link's text is relative, so inside "Trip" it leads to dir(), which holds "Trip" and the
  // link again. A copy that followed it would go round without end.
  fs::create_directory_symlink("..", trip / "up");
  auto moved = move_folder_outside_library(trip.string(), shm.path.string(), "keep", op_run(steps));
  ASSERT_TRUE(moved) << moved.error();
  const fs::path there = shm.path / "Trip";
  EXPECT_TRUE(fs::is_symlink(there / "up"));
  // read_symlink gives the stored text and not the resolved target. The text is kept, so at its
  // new place the link leads to the new parent.
  EXPECT_EQ(fs::read_symlink(there / "up"), "..");
  EXPECT_TRUE(fs::exists(there / "a.jpg"));
  EXPECT_FALSE(fs::exists(trip));
  EXPECT_TRUE(fs::exists(dir()));  // what the link pointed at was neither copied nor removed
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = ?1", trip.string()), 0);
}

TEST_F(FolderOps, CopiesAddOnlyTheirTopFolderAndOnlyWithAnAlbum) {
  const platform::FileSteps steps;
  const fs::path trip = dir() / "Trip", dest = dir() / "dest";
  folder(trip);
  folder(trip / "day");
  file(trip / "day", "a.jpg");
  folder(dest);

  // Album id 0 stands for a destination without an album: the files are copied and no folder row
  // is added.
  auto outside = copy_folder(trip.string(), home_.path().string(), 0, "keep", op_run(steps));
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_TRUE(fs::exists(home_.path() / "Trip" / "day" / "a.jpg"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = ?1", (home_.path() / "Trip").string()), 0);

  auto inside = copy_folder(trip.string(), dest.string(), 1, "keep", op_run(steps));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = ?1", (dest / "Trip").string()), 1);
  // Only the top folder of the copy gets a row. "day" is on disk, but the copy itself doesn't
  // register it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = ?1", (dest / "Trip" / "day").string()), 0);
  EXPECT_TRUE(fs::exists(trip / "day" / "a.jpg"));

  // Replacing: the replaced folder's rows go; a failing row step removes the copy and puts the
  // replaced folder back.
  const std::int64_t stale = file(dest / "Trip", "old.jpg");
  auto failed = copy_folder(trip.string(), dest.string(), 1, "replace", op_run(steps, failing("db-commit")));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Error while adding copied folder to DB: ")) << failed.error();
  EXPECT_TRUE(fs::exists(dest / "Trip" / "old.jpg"));
  EXPECT_TRUE(has_row(stale));
  auto replaced = copy_folder(trip.string(), dest.string(), 1, "replace", op_run(steps));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(fs::exists(dest / "Trip" / "old.jpg"));
  EXPECT_FALSE(has_row(stale));
  // The count is 1 and not 2: the replaced folder's row went in the same operation that added the
  // new one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = ?1", (dest / "Trip").string()), 1);

  // Copying "Trip" into its own parent makes the target "Trip" itself, and "replace" would then
  // set the source aside as the folder to be replaced.
  auto itself = copy_folder(trip.string(), dir().string(), 1, "replace", op_run(steps));
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error(), "Cannot replace a folder with itself");
  auto inner = copy_folder(trip.string(), (trip / "day").string(), 1, "keep", op_run(steps));
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "Invalid folder copy destination: " + (trip / "day").string());
  EXPECT_TRUE(no_record_left());
}

TEST_F(FolderOps, APlaceholderFailsTheCopyBeforeAnythingIsStaged) {
  const platform::FileSteps steps;
  const fs::path trip = dir() / "Trip";
  folder(trip);
  file(trip, "a.jpg");
  file(trip, "cloud.jpg");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  platform::ScopedCloudPlaceholders scoped(fake);
  // One marked file is enough to refuse the whole folder; "a.jpg" beside it isn't copied alone.
  // The error names the file that stopped the copy.
  fake->mark(trip / "cloud.jpg");
  auto copied = copy_folder(trip.string(), home_.path().string(), 0, "keep", op_run(steps));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Failed to copy folder: " + utils::online_only_error(trip / "cloud.jpg"));
  for (auto& e : fs::directory_iterator(home_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".vyx-")) << e.path();
  EXPECT_FALSE(fs::exists(home_.path() / "Trip"));
}

TEST_F(FolderOps, CreateRefusesAnExistingFolderAndAnyNameWithAPath) {
  const platform::FileSteps steps;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(create_folder(dir().string(), "New", op_run(steps)), (dir() / "New").string());
  EXPECT_FALSE(create_folder(dir().string(), "New", op_run(steps)));
  // "../out" joined to dir() would land in base_, outside the album, which is the path the last
  // check looks at.
  EXPECT_FALSE(create_folder(dir().string(), "../out", op_run(steps)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Folder already exists: " + (dir() / "New").string()), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(base_ / "out"));
}

}  // namespace
}  // namespace vyx::fileops
