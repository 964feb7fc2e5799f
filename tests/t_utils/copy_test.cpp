/*
 * Checks two ways to copy a file. copy_file_checked replaces an existing destination and goes
 * through a temporary, so a failure leaves the old file whole; copy_file_to_new refuses a
 * destination that exists. Failures are forced by a hook that is asked at each named step and
 * returns an error number, or 0 to let the step go on. Online-only sources are simulated by a fake
 * that marks single paths.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/cloud.hpp"
#include "platform/file_info.hpp"
#include "t_utils/copy.hpp"
#include "t_utils/io_faults.hpp"
#include "testkit.hpp"

namespace vyx::utils {
namespace {

namespace fs = std::filesystem;
using testkit::entry_count;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(CopyFileChecked, ReplacesDestination) {
  TempDir dir;
  write_file(dir / "src.jpg", "new bytes");
  write_file(dir / "dst.jpg", "old");
  ASSERT_TRUE(copy_file_checked(dir / "src.jpg", dir / "dst.jpg").has_value());
  EXPECT_EQ(read_file(dir / "dst.jpg"), "new bytes");
  EXPECT_EQ(read_file(dir / "src.jpg"), "new bytes");
  // Only the source and the destination may remain, so the temporary is gone after a success as
  // well.
  EXPECT_EQ(entry_count(dir.path()), 2u);
}

// The fault this mends: a failed copy used to delete a destination that existed before it.
TEST(CopyFileChecked, FailedCopyKeepsExistingDestinationAndRemovesOnlyItsTemporary) {
  // The failure comes once while the bytes are copied and once when the finished temporary should
  // take the destination's place.
  for (const char* step : {"copy", "rename"}) {
    TempDir dir;
    write_file(dir / "src.jpg", "new bytes");
    write_file(dir / "dst.jpg", "the user's file");
    ScopedIoFaults faults([&](std::string_view s) { return s == step ? EIO : 0; });
    auto r = copy_file_checked(dir / "src.jpg", dir / "dst.jpg");
    ASSERT_FALSE(r.has_value()) << step;
    EXPECT_EQ(r.error(), "Input/output error (os error 5)");
    EXPECT_EQ(read_file(dir / "dst.jpg"), "the user's file");
    EXPECT_EQ(entry_count(dir.path()), 2u) << "a temporary was left behind";
  }
}

TEST(CopyFileChecked, RefusesOnlineOnlyAndMissingSources) {
  TempDir dir;
  write_file(dir / "cloud.jpg", "x");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // The file has ordinary bytes on disk; only the mark makes it count as online-only, and the copy
  // must refuse it by that.
  fake->mark(dir / "cloud.jpg");
  platform::ScopedCloudPlaceholders scope(fake);
  EXPECT_EQ(copy_file_checked(dir / "cloud.jpg", dir / "out.jpg").error(),
            "File is online-only. Download it in your cloud storage app first: " + (dir / "cloud.jpg").string());
  EXPECT_EQ(copy_file_checked(dir / "none.jpg", dir / "out.jpg").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  EXPECT_FALSE(copy_file_checked(dir / "cloud.jpg", dir / "no-folder/out.jpg").has_value());
}

TEST(CopyFileToNew, CopiesBytesAndModeButNotTimes) {
  TempDir dir;
  write_file(dir / "src.jpg", "bytes");
  ::chmod((dir / "src.jpg").c_str(), 0640);
  testkit::set_mtime(dir / "src.jpg", 1'500'000'000);
  ASSERT_TRUE(copy_file_to_new(dir / "src.jpg", dir / "new.jpg").has_value());
  EXPECT_EQ(read_file(dir / "new.jpg"), "bytes");
  auto st = platform::stat_path(dir / "new.jpg").value();
  // The mask drops the file type bits of the mode and leaves the permission bits to compare.
  EXPECT_EQ(st.mode & 07777, 0640u);
  // The source's time was set far in the past, so a copied time would show up as this same number.
  EXPECT_NE(std::chrono::duration_cast<std::chrono::seconds>(st.modified.time_since_epoch()).count(),
            1'500'000'000);
}

TEST(CopyFileToNew, NeverTouchesAnExistingDestination) {
  TempDir dir;
  write_file(dir / "src.jpg", "bytes");
  write_file(dir / "taken.jpg", "keep me");
  auto r = copy_file_to_new(dir / "src.jpg", dir / "taken.jpg");
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "taken.jpg"), "keep me");
  // A failure after creating the destination removes it (and only it).
  ScopedIoFaults faults([](std::string_view s) { return s == "copy" ? ENOSPC : 0; });
  EXPECT_EQ(copy_file_to_new(dir / "src.jpg", dir / "new.jpg").error(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(dir / "new.jpg"));
  EXPECT_EQ(read_file(dir / "src.jpg"), "bytes");
}

}  // namespace
}  // namespace vyx::utils
