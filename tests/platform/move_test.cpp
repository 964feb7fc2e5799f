/*
 * Checks that moving, creating and copying a file never replace what is already at the target.
 * Most moves go through move_with, which runs FileSteps::move and turns its error into a SysError.
 * copying builds steps whose first rename can answer EXDEV, so the staged copy is tested without a
 * second file system; the parameterised tests run once with it and once with the plain rename. One
 * test calls rename_no_replace across real devices when there are two.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_info.hpp"
#include "platform/fs_steps.hpp"
#include "platform/move.hpp"
#include "testkit.hpp"

namespace vyx::platform {
namespace {

namespace fs = std::filesystem;
using testkit::entry_count;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// File steps whose first rename answers EXDEV, as on a second file system; `fault` may fail a
// later sub-step.
FileSteps copying(bool force_copy, std::function<int(FsStep)> fault = {}) {
  auto renames = std::make_shared<int>(0);
  return FileSteps(FaultPlan{
      .before = [=](FsStep s, const fs::path&) {
        // A rename is counted only when the copy is forced. The first answers EXDEV, and later
        // ones, such as the one that puts the copy in place, fall through to the fault or to the
        // real call.
        if (force_copy && s == FsStep::rename && (*renames)++ == 0) return EXDEV;
        // Calling an empty std::function throws, so the default of no fault has to be tested for.
        return fault ? fault(s) : 0;
      },
      .after = {},
      .before_publish = {}});
}

// The undo record is dropped, since these tests do not take a move back. The errno and the text
// are both kept, so a test can ask exists() or compare the code.
SysStatus move_with(const fs::path& from, const fs::path& to, const FileSteps& steps = {}) {
  if (auto r = steps.move(from, to); !r) return std::unexpected(SysError{r.error().error_number, r.error().text});
  return {};
}

// Every move is tried both ways: the plain rename and the copy path a second file system takes.
class NoReplaceMove : public ::testing::TestWithParam<bool> {
 protected:
  // Each call builds steps with a new counter, so a test that moves twice takes the copy path both
  // times.
  FileSteps options() const { return copying(GetParam()); }
};

TEST_P(NoReplaceMove, MovesToFreeNameKeepingContentAndTime) {
  TempDir dir;
  fs::create_directory(dir / "dest");
  write_file(dir / "a.jpg", "photo bytes");
  testkit::set_mtime(dir / "a.jpg", 1'600'000'000);
  ASSERT_TRUE(move_with(dir / "a.jpg", dir / "dest/b.jpg", options()).has_value());
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
  EXPECT_EQ(read_file(dir / "dest/b.jpg"), "photo bytes");
  EXPECT_EQ(stat_path(dir / "dest/b.jpg")->modified,
            FileTime{std::chrono::seconds{1'600'000'000}});
  // One entry means the copy path left no staged file beside the target.
  EXPECT_EQ(entry_count(dir / "dest"), 1u);
}

TEST_P(NoReplaceMove, RefusesExistingTargetLeavingBothFiles) {
  TempDir dir;
  write_file(dir / "src.jpg", "new");
  write_file(dir / "dst.jpg", "precious");
  auto r = move_with(dir / "src.jpg", dir / "dst.jpg", options());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().exists());
  EXPECT_EQ(r.error().message, "File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "src.jpg"), "new");
  EXPECT_EQ(read_file(dir / "dst.jpg"), "precious");
  EXPECT_EQ(entry_count(dir.path()), 2u);
  // A dangling link counts as an existing target too.
  ASSERT_EQ(::symlink("nowhere", (dir / "link").c_str()), 0);
  // A check that follows links would find nothing behind this one and call the name free, so the
  // link itself has to be looked at.
  EXPECT_TRUE(move_with(dir / "src.jpg", dir / "link", options()).error().exists());
  EXPECT_EQ(read_file(dir / "src.jpg"), "new");
}

TEST_P(NoReplaceMove, MissingSourceFails) {
  TempDir dir;
  auto r = move_with(dir / "gone", dir / "x", options());
  ASSERT_FALSE(r.has_value());
  // In the copy run the first rename answers EXDEV and not ENOENT, so the missing source must be
  // noticed outside that rename.
  EXPECT_TRUE(r.error().not_found());
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// Bool() gives false and true: false is the plain rename, true the forced copy.
INSTANTIATE_TEST_SUITE_P(RenameAndCopy, NoReplaceMove, ::testing::Bool());

TEST(NoReplaceMove, CopyPathFailureRemovesCopyAndKeepsSource) {
  for (FsStep failing : {FsStep::create, FsStep::write, FsStep::sync, FsStep::sync_folder, FsStep::remove}) {
    TempDir dir;
    fs::create_directory(dir / "dest");
    write_file(dir / "src.mov", "video");
    // This fault answers EIO each time its step comes. In the remove round the target folder must
    // still end up empty, so taking the copy back cannot depend on that sub-step succeeding.
    FileSteps o = copying(true, [&](FsStep s) { return s == failing ? EIO : 0; });
    auto r = move_with(dir / "src.mov", dir / "dest/src.mov", o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EIO) << fs_step_name(failing);
    EXPECT_EQ(read_file(dir / "src.mov"), "video");
    EXPECT_EQ(entry_count(dir / "dest"), 0u);
  }
}

TEST(NoReplaceMove, FoldersMoveOnOneDeviceButNotByCopy) {
  TempDir dir;
  fs::create_directories(dir / "album/sub");
  write_file(dir / "album/sub/x.jpg", "x");
  ASSERT_TRUE(move_with(dir / "album", dir / "moved").has_value());
  EXPECT_EQ(read_file(dir / "moved/sub/x.jpg"), "x");
  // The folder is left empty on purpose: a plain POSIX rename would replace an empty folder, so
  // the refusal must come from the no-replace rule.
  fs::create_directory(dir / "occupied");
  EXPECT_TRUE(move_with(dir / "moved", dir / "occupied").error().exists());
  // The staged copy is for files. For a folder the EXDEV goes back to the caller, and the folder
  // stays where it was.
  EXPECT_EQ(move_with(dir / "moved", dir / "other", copying(true)).error().code,
            EXDEV);
  EXPECT_TRUE(fs::exists(dir / "moved/sub/x.jpg"));
}

TEST(NoReplaceMove, RealCrossDeviceMoveWhenASecondFileSystemIsAvailable) {
  TempDir dir;
  fs::path shm = "/dev/shm";
  auto here = file_identity(dir.path());
  auto there = file_identity(shm);
  if (!there || ::access(shm.c_str(), W_OK) != 0 || there->device == here->device)
    GTEST_SKIP() << "no second writable file system";
  // The target lies outside the TempDir, so the process id keeps parallel runs apart and the file
  // is removed by hand at the end.
  fs::path target = shm / ("vyx-move-test-" + std::to_string(::getpid()));
  write_file(dir / "a.raw", "raw bytes");
  ASSERT_TRUE(rename_no_replace(dir / "a.raw", target).has_value());
  EXPECT_EQ(read_file(target), "raw bytes");
  EXPECT_FALSE(fs::exists(dir / "a.raw"));
  write_file(dir / "b.raw", "other");
  EXPECT_TRUE(rename_no_replace(dir / "b.raw", target).error().exists());
  EXPECT_EQ(read_file(target), "raw bytes");
  EXPECT_EQ(read_file(dir / "b.raw"), "other");
  fs::remove(target);
}

TEST(CreateNewFile, NeverOpensAnExistingFile) {
  TempDir dir;
  write_file(dir / "IMG.jpg", "keep");
  EXPECT_TRUE(create_new_file(dir / "IMG.jpg").error().exists());
  EXPECT_EQ(read_file(dir / "IMG.jpg"), "keep");
  auto fd = create_new_file(dir / "new.jpg");
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_all(fd->get(), "abc").has_value());
  // The file is closed explicitly so that an error reported at close is seen, and before the
  // content is read back.
  ASSERT_TRUE(fd->close().has_value());
  EXPECT_EQ(read_file(dir / "new.jpg"), "abc");
}

TEST(CopyToNew, RefusesExistingAndCopiesLargeFiles) {
  TempDir dir;
  std::string big(3 << 20, '\0');
  // The pattern repeats after 251 bytes (0, 131, 11, ...), a length that does not divide
  // power-of-two blocks, so a block copied twice or to the wrong place changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_file(dir / "big.bin", big);
  write_file(dir / "taken.bin", "mine");
  EXPECT_EQ(FileSteps{}.copy_new(dir / "big.bin", dir / "taken.bin").error().kind, FsErrorKind::exists);
  EXPECT_EQ(read_file(dir / "taken.bin"), "mine");
  ASSERT_TRUE(FileSteps{}.copy_new(dir / "big.bin", dir / "copy.bin").has_value());
  EXPECT_EQ(read_file(dir / "copy.bin"), big);
}

}  // namespace
}  // namespace vyx::platform
