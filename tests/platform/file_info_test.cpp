/*
 * Checks what the platform layer reports about a path: its kind, size, identity, creation time and
 * whether its content is only online. The tests build small files and links in a temporary folder
 * and compare the answers, with a missing path expected to give a not_found error. The cloud test
 * swaps the process-wide answerer for a fake within a scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cloud.hpp"
#include "platform/file_info.hpp"
#include "testkit.hpp"

namespace vyx::platform {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TempHome;
using testkit::write_file;

TEST(FileInfo, KindsSizesAndLinks) {
  TempDir dir;
  write_file(dir / "f.jpg", "12345");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(::symlink("f.jpg", (dir / "link").c_str()), 0);
  EXPECT_EQ(stat_path(dir / "f.jpg")->kind, EntryKind::regular);
  EXPECT_EQ(stat_path(dir / "f.jpg")->size, 5u);
  EXPECT_EQ(stat_path(dir / "sub")->kind, EntryKind::directory);
  EXPECT_EQ(stat_path(dir / "link")->kind, EntryKind::regular);
  // The same link has two answers: followed, it is the regular file f.jpg; with no_links it is the
  // link itself.
  EXPECT_EQ(stat_path(dir / "link", Follow::no_links)->kind, EntryKind::symlink);
  EXPECT_TRUE(stat_path(dir / "missing").error().not_found());
  EXPECT_TRUE(stat_path("").error().not_found());
}

TEST(FileInfo, IdentitySurvivesRenameAndDiffersBetweenFiles) {
  TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  auto a = file_identity(dir / "a").value();
  auto b = file_identity(dir / "b").value();
  EXPECT_NE(a, b);
  // Both files hold the same single byte, so the difference comes from the files and not from
  // their content.
  EXPECT_NE(identity_value(a), identity_value(b));
  fs::rename(dir / "a", dir / "renamed");
  EXPECT_EQ(file_identity(dir / "renamed").value(), a);
  EXPECT_EQ(identity_value(file_identity(dir / "link-free-path-is-missing").value_or(FileIdentity{})),
            identity_value(FileIdentity{}));
  // The value is a non-negative SQLite integer, also for large device and inode numbers.
  EXPECT_GE(identity_value(FileIdentity{~0ull, ~0ull}), 0);
  // The inode number is 5 in both, so the device has to take part in the value.
  EXPECT_NE(identity_value(FileIdentity{1, 5}), identity_value(FileIdentity{2, 5}));
}

TEST(FileInfo, CreationTimeWhereTheFileSystemKeepsIt) {
  TempDir dir;
  write_file(dir / "new.jpg", "x");
  auto created = creation_time(dir / "new.jpg");
  ASSERT_TRUE(created.has_value());
  // Success with an empty value means the file system has no such time, which is different from a
  // failed lookup.
  if (!created->has_value()) GTEST_SKIP() << "this file system keeps no creation time";
  // The distance is taken without its sign, since the file's stamp may lie slightly before or
  // after the clock's reading.
  auto age = std::chrono::system_clock::now() - **created;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
  // Setting the modification time does not move the creation time.
  testkit::set_mtime(dir / "new.jpg", 1'000'000'000);
  EXPECT_EQ(*creation_time(dir / "new.jpg").value(), **created);
  EXPECT_TRUE(creation_time(dir / "missing").error().not_found());
}

TEST(CloudPlaceholders, LinuxAnswersNotOnlineOnlyAndFakeMarksPaths) {
  TempDir dir;
  write_file(dir / "local.jpg", "x");
  write_file(dir / "cloud.jpg", "x");
  EXPECT_EQ(cloud_placeholders()->is_online_only(dir / "local.jpg").value(), false);
  EXPECT_TRUE(cloud_placeholders()->is_online_only(dir / "missing").error().not_found());
  {
    auto fake = std::make_shared<FakeCloudPlaceholders>();
    fake->mark(dir / "cloud.jpg");
    ScopedCloudPlaceholders scope(fake);
    EXPECT_TRUE(cloud_placeholders()->is_online_only(dir / "cloud.jpg").value());
    EXPECT_FALSE(cloud_placeholders()->is_online_only(dir / "local.jpg").value());
  }
  // The path was marked in the fake alone, so once the scope ends the Linux answer is back.
  EXPECT_FALSE(cloud_placeholders()->is_online_only(dir / "cloud.jpg").value());
}

}  // namespace
}  // namespace vyx::platform
