/*
 * Checks how the cache root is found and guarded, and two helpers beside it. The root is resolved
 * from the configuration, then kept in memory until it is forgotten or set by a move, while shared
 * locks keep a move out. The remaining tests cover deleting a folder tree that contains a link and
 * tracking the keys of pending regenerations.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "t_cache_storage/cache_location.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_config/config_store.hpp"
#include "testkit.hpp"

namespace vyx::cache {
namespace {

namespace fs = std::filesystem;

class CacheLocationTest : public ::testing::Test {
 protected:
  // The remembered root outlives a single test, so it is dropped before and after each one. The
  // home_ member is constructed before SetUp runs, so the first lookup already sees the temporary
  // home.
  void SetUp() override { forget_thumbnail_root(); }
  void TearDown() override { forget_thumbnail_root(); }

  void set_custom_root(std::optional<std::string> dir) {
    ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
      c.thumbnail_cache_dir = dir;
      return ok();
    }));
  }

  testkit::TempHome home_;
};

TEST_F(CacheLocationTest, DefaultRootIsTheApplicationDataFolder) {
  auto local = get_local_cache_dir();
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, home_.data_home() / "com.vorenta.vyx");
  auto root = resolve_thumbnail_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, *local);
  EXPECT_EQ(library_cache_folder(*root, "default"), *local / "default");
}

TEST_F(CacheLocationTest, MissingCustomRootFailsWithoutFallingBackAndRecoversWhenItReturns) {
  const fs::path custom = home_.path() / "drive" / "vyx-thumbnail-cache";
  set_custom_root(custom.string());
  auto missing = resolve_thumbnail_root();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kCustomRootUnavailable);

  fs::create_directories(custom);  // the drive is back: no restart needed
  auto back = resolve_thumbnail_root();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, custom);
}

TEST_F(CacheLocationTest, RootIsLoadedOnceAndChangedOnlyByAMove) {
  // This first call loads the root. Without it, the edit below would be picked up by the first
  // lookup and the test would fail.
  ASSERT_TRUE(resolve_thumbnail_root());
  const fs::path custom = home_.path() / "elsewhere";
  fs::create_directories(custom);
  set_custom_root(custom.string());  // an edit by other means is not seen
  EXPECT_EQ(*resolve_thumbnail_root(), *get_local_cache_dir());
  set_thumbnail_root(custom.string());  // a completed move
  EXPECT_EQ(*resolve_thumbnail_root(), custom);
}

TEST_F(CacheLocationTest, SharedHoldersRunTogetherAndKeepAMoveOut) {
  // Both holders stay in scope to the end of the test, so the exclusive attempt meets live shared
  // locks.
  auto a = lock_thumbnail_cache();
  auto b = lock_thumbnail_cache();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(thumbnail_cache_lock().try_lock());
}

TEST(RemoveDirTree, RemovesEverythingButNeverFollowsLinks) {
  testkit::TempDir dir;
  const fs::path tree = dir / "lib";
  const fs::path outside = dir / "photos";
  fs::create_directories(tree / "1" / "2");
  fs::create_directories(outside);
  testkit::write_file(tree / "1" / "a.jpg", "x");
  testkit::write_file(outside / "keep.jpg", "precious");
  // The link sits inside the tree but leads out of it: deletion must remove the link itself and
  // leave keep.jpg in place.
  fs::create_directory_symlink(outside, tree / "1" / "link");

  ASSERT_TRUE(remove_dir_tree_if_present(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testkit::read_file(outside / "keep.jpg"), "precious");
  EXPECT_TRUE(remove_dir_tree_if_present(tree)) << "a missing folder is no failure";
}

TEST(PendingRegenerations, EmptyOnlyWhenEveryKeyEnded) {
  PendingRegenerations pending;
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(pending.add("k1"));
  // A key that is already pending is refused and not counted twice: k1 is added twice but removed
  // once, and the set still ends up empty.
  EXPECT_FALSE(pending.add("k1"));
  EXPECT_TRUE(pending.add("k2"));
  pending.remove("k1");
  EXPECT_FALSE(pending.empty());
  pending.remove("k2");
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace vyx::cache
