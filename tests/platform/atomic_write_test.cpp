/*
 * Runs the atomic writers on real files in a temporary folder and looks at what is on disk
 * afterwards. The tests compare the target's content and count the folder's entries, so a
 * temporary that stays behind shows as one entry too many. Hooks set in AtomicWriteOptions run
 * inside the write, which lets a test read the temporary while it exists or fail a chosen step.
 * atomic_write answers with an error text, while the step-wise and by-path calls also name the
 * step that failed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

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
  // An explicit mode wins over the one the target already has: 0600 from the chmod above becomes
  // 0640. The empty content must still replace "second", not count as nothing to write.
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
    // The hook is asked at each step, and an error from it makes that step fail. "new content" has
    // 11 bytes, so the half seen at the write step is the first 5, "new c".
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
    // One entry is the target alone, so the temporary is gone whichever step failed.
    EXPECT_EQ(entry_count(dir.path()), 1u);
    // A fault at create ends the write before the write step, so the hook has no half-written file
    // to see in that round.
    if (failing != WriteStep::create) {
      EXPECT_TRUE(seen_half);
    }
  }
}

TEST(AtomicWrite, FailingFillAndMissingFolderReportTheCause) {
  TempDir dir;
  auto target = dir / "sidecar.xmp";
  write_file(target, "keep");
  // The callback fails without writing a byte; its own text must reach the caller unchanged.
  auto r = atomic_write_with(target, [](int) -> Status { return fail("encoder failed"); });
  EXPECT_EQ(r.error(), "encoder failed");
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(entry_count(dir.path()), 1u);

  auto missing = atomic_write(dir / "no-such-folder/file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The options the writers of our own files need: never replacing, given times, a content
// written by path, and the failing step for callers that word each step themselves.
TEST(AtomicWrite, NoReplaceTimesAndWritingByPath) {
  TempDir dir;
  auto taken = dir / "IMG_1.jpg";
  write_file(taken, "the user's file");
  AtomicWriteOptions never;
  never.replace = Replace::never;
  auto refused = atomic_write_steps(taken, "new", never);
  ASSERT_FALSE(refused.has_value());
  // The taken name is reported at the rename step, with the system's EEXIST, and the user's file
  // stays as it was.
  EXPECT_EQ(refused.error().step, WriteStep::rename);
  EXPECT_EQ(refused.error().error_number, EEXIST);
  EXPECT_EQ(read_file(taken), "the user's file");
  EXPECT_EQ(entry_count(dir.path()), 1u);
  ASSERT_TRUE(atomic_write_steps(dir / "IMG_2.jpg", "new", never).has_value());
  EXPECT_EQ(read_file(dir / "IMG_2.jpg"), "new");

  // The odd 123 nanoseconds show a time that was cut to whole seconds or microseconds on its way
  // to the file.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000)) +
                    std::chrono::nanoseconds(123);
  AtomicWriteOptions dated;
  dated.accessed = dated.modified = when;
  ASSERT_TRUE(atomic_write(dir / "copy.jpg", "bytes", dated).has_value());
  struct stat st{};
  // The times are read before the copy's content is, because reading a file can move its access
  // time.
  ASSERT_EQ(::stat((dir / "copy.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123);
  EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);

  auto archive = dir / "backup.zip";
  write_file(archive, "old archive");
  auto by_path = [&](bool succeed) {
    return atomic_write_by_path(archive, [&](const fs::path& temp) -> Status {
      // The temporary has to lie in the target's own folder: a rename is atomic only within one
      // file system.
      EXPECT_EQ(temp.parent_path(), dir.path());
      write_file(temp, "new archive");
      return succeed ? ok() : fail("Failed to finalize backup zip: full");
    });
  };
  auto failed = by_path(false);
  ASSERT_FALSE(failed.has_value());
  // An error from the callback counts as a failure of the write step, and the callback's message
  // is kept.
  EXPECT_EQ(failed.error().step, WriteStep::write);
  EXPECT_EQ(failed.error().message, "Failed to finalize backup zip: full");
  EXPECT_EQ(read_file(archive), "old archive");
  ASSERT_TRUE(by_path(true).has_value());
  EXPECT_EQ(read_file(archive), "new archive");
  EXPECT_EQ(entry_count(dir.path()), 4u);  // the user's file, IMG_2, the copy, the archive
}

// A caller's temporary name is created exclusively (a file of that name fails the write and
// stays), and a failing check before the rename keeps the target as it was.
TEST(AtomicWrite, NamedTemporaryAndCheckBeforeRename) {
  TempDir dir;
  const auto target = dir / "IMG_1.xmp";
  const auto temp = dir / ".mine.tmp";
  write_file(target, "old");
  AtomicWriteOptions named;
  named.temp_name = [&](const fs::path& t) {
    EXPECT_EQ(t, target);
    return temp;
  };
  write_file(temp, "someone's");
  auto clash = atomic_write_steps(target, "new", named);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().step, WriteStep::create);
  EXPECT_EQ(clash.error().error_number, EEXIST);
  EXPECT_EQ(read_file(temp), "someone's");
  // The clash left this file in place, so it has to go before the same name can be created again.
  fs::remove(temp);

  bool checked = false;
  named.before_rename = [&]() -> Status {
    checked = true;
    EXPECT_EQ(read_file(temp), "new");  // flushed and closed, not yet in place
    return fail("changed meanwhile");
  };
  auto refused = atomic_write_steps(target, "new", named);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(checked);
  // A failing check is reported as the rename step, though no rename took place.
  EXPECT_EQ(refused.error().step, WriteStep::rename);
  EXPECT_EQ(refused.error().message, "changed meanwhile");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entry_count(dir.path()), 1u);

  // The temporary's name is still the same one, so this write also needs the refused one to have
  // removed its file.
  named.before_rename = [] { return ok(); };
  ASSERT_TRUE(atomic_write_steps(target, "new", named).has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace vyx::platform
