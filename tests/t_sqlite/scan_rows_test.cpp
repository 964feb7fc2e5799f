// The rows a scan writes: visited folders updated or added, stale files removed except those the
// run met, and the album's merged partners counted before and after its pairs are dissolved.
#include <gtest/gtest.h>

#include "db_env.hpp"
#include "fixtures.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/scan_rows.hpp"

namespace vyx::db {
namespace {

class ScanRows : public testing::Test {
 protected:
  void SetUp() override { test::load_fixture_library(); }
  std::string text(const std::string& sql) {
    auto c = open_pooled_connection();
    auto v = sqlite::query_value<std::string>(**c, sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error());
    return v ? *v : std::string();
  }
  test::DbEnv env;
};

TEST_F(ScanRows, VisitedFoldersAreUpdatedOrAdded) {
  const std::vector<ScannedFolder> folders = {{5, 6, 777, "/home/u/Photos/2024", false},
                                              {1, 2, 888, "/home/u/Photos/new", true}};
  ASSERT_TRUE(store_scanned_folders(1, folders));
  EXPECT_EQ(text("SELECT id || ',' || created_at || ',' || modified_at || ',' || has_subfolders || ',' || inode || "
                 "',' || is_favorite FROM afolders WHERE path = '/home/u/Photos/2024'"),
            "2,1,6,0,777,1");  // the creation time and the favourite flag stay
  EXPECT_EQ(text("SELECT album_id || ',' || name || ',' || created_at || ',' || modified_at || ',' || has_subfolders "
                 "|| ',' || inode || ',' || is_excluded_from_search || ',' || COALESCE(is_favorite, 'null') "
                 "FROM afolders WHERE path = '/home/u/Photos/new'"),
            "1,new,1,2,1,888,0,null");
  EXPECT_TRUE(store_scanned_folders(1, {}));
}

TEST_F(ScanRows, StaleFilesGoExceptThoseTheRunMet) {
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(sqlite::execute(**c, "UPDATE afiles SET last_scan_time = 1"));
  }
  // Met: file 1 by id, IMG_0001.MOV by folder and name. Private is excluded, album 2 not scanned.
  auto deleted = delete_unmet_scan_files(1, UnixMillis{100}, {1}, {{"/home/u/Photos/2024", "IMG_0001.MOV"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, 6);
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM afiles ORDER BY id)"), "1,2,5,7,8");
  // A run older than the rows removes nothing.
  auto none = delete_unmet_scan_files(1, UnixMillis{1}, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(ScanRows, MergedPartnersAreCountedUntilPairsAreDissolved) {
  auto merged = count_album_merged_files(1);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->count, 2u);  // the Live Photo's video and the RAW's JPEG
  EXPECT_EQ(merged->size, 8000000u);
  auto cleared = clear_album_raw_jpeg_pairs(1);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 1);
  merged = count_album_merged_files(1);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->count, 1u);
  EXPECT_EQ(merged->size, 3000000u);
  ASSERT_TRUE(store_album_scan_counts(1, {1, 2, 3, 4, merged->count, merged->size}));
  EXPECT_EQ(text("SELECT skipped_count || ',' || skipped_size || ',' || failed_count || ',' || failed_size || ',' || "
                 "merged_count || ',' || merged_size FROM albums WHERE id = 1"),
            "1,2,3,4,1,3000000");
}

}  // namespace
}  // namespace vyx::db
