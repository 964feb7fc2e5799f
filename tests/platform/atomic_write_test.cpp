#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/atomic_write.hpp"
#include "testkit.hpp"

namespace vyx::platform {
namespace {

namespace fs = std::filesystem;
using testkit::entry_count;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(AtomicWrite, CreatesAndReplacesKeepingMode) {
  TempDir dir;
  auto target = dir / "app-config.json";
  ASSERT_TRUE(atomic_write(target, "{\"a\":1}").has_value());
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(atomic_write(target, "second").has_value());
  EXPECT_EQ(read_file(target), "second");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entry_count(dir.path()), 1u);  // no temporary left behind
  AtomicWriteOptions narrow;
  narrow.mode = 0640;
  ASSERT_TRUE(atomic_write(target, "", narrow).has_value());
  EXPECT_EQ(read_file(target), "");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicWrite, FailureAtAnyStepBeforeRenameKeepsOldFileAndRemovesTemporary) {
  for (WriteStep failing : {WriteStep::create, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    TempDir dir;
    auto target = dir / "thumb.jpg";
    write_file(target, "old content");
    bool seen_half = false;
    AtomicWriteOptions options;
    options.fault = [&](WriteStep s) -> Status {
      if (s == WriteStep::write) {
        // Half of the new bytes are in the temporary at this point.
        for (auto& e : fs::directory_iterator(dir.path()))
          if (e.path() != target) seen_half = read_file(e.path()) == "new c";
      }
      if (s == failing) return fail("injected");
      return ok();
    };
    auto r = atomic_write(target, "new content", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "injected");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(entry_count(dir.path()), 1u);
    if (failing != WriteStep::create) {
      EXPECT_TRUE(seen_half);
    }
  }
}

TEST(AtomicWrite, FailingFillAndMissingFolderReportTheCause) {
  TempDir dir;
  auto target = dir / "sidecar.xmp";
  write_file(target, "keep");
  auto r = atomic_write_with(target, [](int) -> Status { return fail("encoder failed"); });
  EXPECT_EQ(r.error(), "encoder failed");
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(entry_count(dir.path()), 1u);

  auto missing = atomic_write(dir / "no-such-folder/file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vyx::platform
