// The record of the folder the user opens: made once for a reachable folder, following a folder
// renamed outside the program by its file identity (with its subfolders' rows), and the stored
// record or a clear error for a folder that cannot be reached.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/asset_scope.hpp"
#include "library_fixture.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

class SelectFolder : public testing_albums::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    fs::create_directories(root_ / "trip" / "day1");
    scope_ = std::make_shared<framework::AssetScope>();
    transport_.states().manage(scope_);
    album_ = add_album(root_);
  }
  cmds::Answer select(const std::string& path, std::int64_t album = 0) {
    return call("select_folder", {{"albumId", album ? album : album_}, {"folderPath", path}});
  }
  std::int64_t rows_under(const std::string& prefix) {
    return scalar("SELECT COUNT(*) FROM afolders WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'",
                  prefix);
  }

  std::shared_ptr<framework::AssetScope> scope_;
  std::int64_t album_ = 0;
};

TEST_F(SelectFolder, AReachableFolderGetsOneRowWithItsIdentityAndIsGranted) {
  const std::string trip = (root_ / "trip").string();
  auto first = select(trip);
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.value()["name"], "trip");
  EXPECT_EQ(first.value()["album_id"], album_);
  auto again = select(trip);
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.value()["id"], first.value()["id"]);
  EXPECT_EQ(rows_under(trip), 1);
  EXPECT_GT(scalar("SELECT inode FROM afolders WHERE path = ?1", trip), 0);
  EXPECT_TRUE(scope_->is_allowed(root_ / "trip" / "a.jpg"));
}

TEST_F(SelectFolder, FollowsAFolderRenamedOnDiskWithItsSubfolders) {
  const std::string trip = (root_ / "trip").string();
  auto before = select(trip);
  ASSERT_TRUE(before.ok) << before.json;
  ASSERT_TRUE(select(trip + "/day1").ok);
  // A sibling that must not be mistaken for it: same kind, other identity.
  fs::create_directories(root_ / "other");
  fs::rename(root_ / "trip", root_ / "journey");

  auto after = select(trip);
  ASSERT_TRUE(after.ok) << after.json;
  const std::string journey = (root_ / "journey").string();
  EXPECT_EQ(after.value()["path"], journey);
  EXPECT_EQ(after.value()["name"], "journey");
  EXPECT_EQ(after.value()["id"], before.value()["id"]);
  EXPECT_EQ(rows_under(trip), 0);
  EXPECT_EQ(rows_under(journey), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afolders WHERE path = ?1 AND name = 'day1'", journey + "/day1"), 1);
  EXPECT_TRUE(scope_->is_allowed(root_ / "journey" / "day1" / "a.jpg"));
}

TEST_F(SelectFolder, UnreachableFoldersAnswerTheirStoredRowOrAClearError) {
  const std::string gone = (root_ / "gone").string(), stale = (root_ / "stale").string();
  exec("INSERT INTO afolders (album_id, name, path) VALUES (?1, 'gone', ?2)", album_, gone);
  // A stored identity that no folder beside it has any more.
  exec("INSERT INTO afolders (album_id, name, path, inode) VALUES (?1, 'stale', ?2, 77)", album_, stale);

  for (const std::string& path : {gone, stale}) {
    auto a = select(path);
    ASSERT_TRUE(a.ok) << path << ": " << a.json;
    EXPECT_EQ(a.value()["path"], path);
    EXPECT_EQ(a.value()["album_id"], album_);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afolders"), 2);

  auto missing = select((root_ / "never").string());
  ASSERT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error().starts_with("Error while adding folder to DB: ")) << missing.error();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afolders"), 2);

  auto relative = select("rel/dir");
  ASSERT_FALSE(relative.ok);
  EXPECT_EQ(relative.error(),
            "Error while authorizing folder 'rel/dir': Failed to authorize directory 'rel/dir': not an absolute path: "
            "rel/dir");
}

}  // namespace
}  // namespace vyx
