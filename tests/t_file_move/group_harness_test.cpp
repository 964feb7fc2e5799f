// The three group operations under the crash harness: a fault at every step and a kill before
// and after every step (followed by the start-up recovery), within one file system, across to
// /dev/shm and replacing; and a batch of moves killed in the middle of one of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileop_harness.hpp"
#include "group_env.hpp"
#include "platform/file_info.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::fileops {
namespace {

using testkit::FileGroup;
using testkit::HarnessContext;
using testkit::HarnessOp;

using testkit::run_harness;
using testkit::second_file_system;

enum class Kind { move, move_out, copy };

class GroupHarness : public GroupLibrary {
 protected:
  // The Live Photo IMG_1.HEIC (row 1) with IMG_1.MOV (row 2), IMG_1.AAE and IMG_1.HEIC.xmp in
  // folder a, and other.jpg (row 3) that stays; moved, moved out or copied to `dest`, whose
  // folder row (id 2) points there.
  HarnessOp group_op(Kind kind, const fs::path& dest, bool replace) {
    HarnessOp op;
    const char* names[] = {"move_file_group", "transfer_file_outside_library", "copy_file_group"};
    op.name = std::string(names[static_cast<int>(kind)]) + (replace ? " replacing" : "") +
              (dest.string().starts_with("/dev/shm") ? " to another file system" : "");
    op.roots = {a_, dest};
    op.db_path = [this] { return db_; };
    op.app_data = [this] { return app_data_; };
    op.library_id = [this] { return library_; };
    op.reset = [this, dest] {
      reset_library();
      std::error_code ec;
      fs::remove_all(dest, ec);
      fs::create_directories(dest);
      exec("UPDATE afolders SET path = '" + dest.string() + "' WHERE id = 2");
    };
    op.setup = [this, dest, replace] {
      file(a_ / "IMG_1.HEIC", 1, 1, "live_photo", 2);
      file(a_ / "IMG_1.MOV", 2, 1);
      file(a_ / "IMG_1.AAE");
      file(a_ / "IMG_1.HEIC.xmp");
      file(a_ / "other.jpg", 3, 1);
      if (replace) file(dest / "IMG_1.HEIC");  // not a library file
    };
    const bool copy = kind == Kind::copy;
    FileGroup group;
    for (const char* n : {"IMG_1.HEIC", "IMG_1.MOV", "IMG_1.AAE", "IMG_1.HEIC.xmp"})
      group.push_back({a_ / n, dest / n, copy});
    op.groups = {group};
    if (kind == Kind::move_out) op.removed_rows = {1, 2};
    op.run = [this, kind, dest, replace](const HarnessContext& h) -> Status {
      const FileOpRun e{h.steps, h.point, app_data_, library_};
      const GroupTransferArgs a = args(1, a_ / "IMG_1.HEIC", 2, dest, replace ? "replace" : "keep");
      DirIndexCache cache;
      Result<std::string> r = kind == Kind::move       ? move_file_group(a, cache, e)
                              : kind == Kind::move_out ? transfer_file_outside_library(a, cache, e)
                                                       : copy_file_group(a, cache, e);
      if (!r) return fail(r.error());
      return ok();
    };
    return op;
  }
};

class ShmGroupHarness : public GroupHarness {
 protected:
  void SetUp() override {
    GroupHarness::SetUp();
    if (!second_file_system()) GTEST_SKIP() << "no second file system";
    shm_.emplace(fs::path("/dev/shm"));
  }
  fs::path other() const { return shm_->path() / "b"; }
  std::optional<testkit::TempDir> shm_;
};

TEST_F(GroupHarness, Move) { run_harness(group_op(Kind::move, b_, false)); }
TEST_F(GroupHarness, MoveReplacing) { run_harness(group_op(Kind::move, b_, true)); }
TEST_F(ShmGroupHarness, Move) { run_harness(group_op(Kind::move, other(), false)); }
TEST_F(ShmGroupHarness, MoveReplacing) { run_harness(group_op(Kind::move, other(), true)); }
TEST_F(GroupHarness, MoveOut) { run_harness(group_op(Kind::move_out, b_, false)); }
TEST_F(GroupHarness, MoveOutReplacing) { run_harness(group_op(Kind::move_out, b_, true)); }
TEST_F(ShmGroupHarness, MoveOut) { run_harness(group_op(Kind::move_out, other(), false)); }
TEST_F(GroupHarness, Copy) { run_harness(group_op(Kind::copy, b_, false)); }
TEST_F(GroupHarness, CopyReplacing) { run_harness(group_op(Kind::copy, b_, true)); }
TEST_F(ShmGroupHarness, Copy) { run_harness(group_op(Kind::copy, other(), false)); }

// 50 moves of one batch (one shared directory index), the process killed in the middle of the
// 30th: after the recovery the 29 before stand, the 30th is whole on one side with its row, and
// the 20 after never started.
TEST_F(GroupHarness, AKillDuringTheThirtiethOfFiftyMovesLeavesTheOthersAsTheyWere) {
  constexpr int kFiles = 50, kKilled = 30;
  for (int i = 1; i <= kFiles; ++i) {
    file(a_ / fmt::format("IMG_{}.JPG", i), i, 1);
    file(a_ / fmt::format("IMG_{}.JPG.xmp", i));
  }
  db::clear_pooled_connections();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int move = 0, step = 0;
    const FileOpRun e = env(platform::FileSteps(platform::FaultPlan{
        .before = [&](platform::FsStep, const fs::path&) {
          if (move == kKilled && ++step == 2) ::kill(::getpid(), SIGKILL);
          return 0;
        },
        .after = {},
        .before_publish = {}}));
    ::close(2);
    DirIndexCache cache;
    for (move = 1; move <= kFiles; ++move)
      if (!move_file_group(args(move, a_ / fmt::format("IMG_{}.JPG", move), 2, b_), cache, e)) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed: " << status;
  EXPECT_TRUE(records_left());
  const RowLookup rows = row_lookup();
  ::testing::internal::CaptureStderr();
  auto report = recover_file_operations(platform::FileSteps{}, app_data_, library_, rows);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.finished + report.undone, 1);
  EXPECT_FALSE(records_left());
  for (int i = 1; i <= kFiles; ++i) {
    const std::string name = fmt::format("IMG_{}.JPG", i);
    const bool there = fs::exists(b_ / name);
    if (i < kKilled) EXPECT_TRUE(there) << name;
    if (i > kKilled) EXPECT_FALSE(there) << name;
    const fs::path side = there ? b_ : a_;
    EXPECT_TRUE(fs::exists(side / name)) << name;
    EXPECT_TRUE(fs::exists(side / (name + ".xmp"))) << name;
    EXPECT_FALSE(fs::exists((there ? a_ : b_) / name)) << name;
    EXPECT_FALSE(fs::exists((there ? a_ : b_) / (name + ".xmp"))) << name;
    EXPECT_EQ(place(i), fmt::format("{}/{}", there ? 2 : 1, name)) << name;
  }
  for (const auto& dir : {a_, b_})
    for (const auto& n : names(dir)) EXPECT_FALSE(n.starts_with(".vyx-")) << n;
}

}  // namespace
}  // namespace vyx::fileops
