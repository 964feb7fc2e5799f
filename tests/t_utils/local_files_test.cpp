/*
 * Tests the checks that keep online-only files from being opened, as opening such a file could
 * start a download. The fixture installs a fake provider for the time of a test and marks one file
 * in it, so cloud.jpg is an ordinary file on disk that differs from local.jpg only by that mark.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/cloud.hpp"
#include "t_utils/local_files.hpp"
#include "testkit.hpp"

namespace vyx::utils {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

// A folder with a local file, a placeholder (marked in the fake provider), a folder and a link.
class LocalFiles : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so the fake is already installed when cloud.jpg is
  // marked.
  void SetUp() override {
    write_file(dir_ / "local.jpg", "x");
    write_file(dir_ / "cloud.jpg", "x");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "local.jpg", dir_ / "link.jpg");
    fake_->mark(dir_ / "cloud.jpg");
  }
  TempDir dir_;
  std::shared_ptr<platform::FakeCloudPlaceholders> fake_ = std::make_shared<platform::FakeCloudPlaceholders>();
  // Must stay below fake_, which it is built from; being declared last, it is also destroyed
  // first.
  platform::ScopedCloudPlaceholders scope_{fake_};
};

TEST_F(LocalFiles, OnlineOnlyRefusalCarriesTheOneText) {
  const std::string text =
      "File is online-only. Download it in your cloud storage app first: " + (dir_ / "cloud.jpg").string();
  EXPECT_EQ(online_only_error(dir_ / "cloud.jpg"), text);
  EXPECT_EQ(ensure_not_online_only(dir_ / "cloud.jpg").error(), text);
  EXPECT_EQ(open_local_file(dir_ / "cloud.jpg").error(), text);
  EXPECT_TRUE(ensure_not_online_only(dir_ / "local.jpg").has_value());
  // A file that does not exist reports the system error, not the online-only text.
  EXPECT_EQ(ensure_not_online_only(dir_ / "missing.jpg").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(open_local_file(dir_ / "local.jpg").has_value());
}

TEST_F(LocalFiles, Tests) {
  EXPECT_TRUE(is_cloud_only_path(dir_ / "cloud.jpg"));
  EXPECT_FALSE(is_cloud_only_path(dir_ / "local.jpg"));
  // A path with no file behind it does not count as a placeholder.
  EXPECT_FALSE(is_cloud_only_path(dir_ / "missing.jpg"));

  EXPECT_TRUE(is_local_regular_file(dir_ / "local.jpg"));
  EXPECT_TRUE(is_local_regular_file(dir_ / "link.jpg"));  // links are followed
  // The placeholder is a regular file on disk, yet it is refused here and accepted by the
  // accessibility probe below.
  EXPECT_FALSE(is_local_regular_file(dir_ / "cloud.jpg"));
  EXPECT_FALSE(is_local_regular_file(dir_ / "folder"));
  EXPECT_FALSE(is_local_regular_file(dir_ / "missing.jpg"));

  EXPECT_TRUE(probe_file_accessibility(dir_ / "local.jpg"));
  EXPECT_TRUE(probe_file_accessibility(dir_ / "cloud.jpg"));  // accepted without opening it
  EXPECT_FALSE(probe_file_accessibility(dir_ / "folder"));
  EXPECT_FALSE(probe_file_accessibility(dir_ / "missing.jpg"));
  // This step comes last because it takes away the permissions of local.jpg, which the checks
  // above need to open.
  if (::geteuid() != 0) {  // root opens anything
    ::chmod((dir_ / "local.jpg").c_str(), 0);
    EXPECT_FALSE(probe_file_accessibility(dir_ / "local.jpg"));
  }
}

}  // namespace
}  // namespace vyx::utils
