// A move killed (SIGKILL) at each point where a crash leaves something behind: the cache must be
// whole in the root the configuration names, and the next move must clean up after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cache_move_fixture.hpp"

namespace vyx::cache {
namespace {

namespace fs = std::filesystem;

class CacheMoveKill : public test::CacheMoveLibrary {
 protected:
  // Runs a move to `new_dir_` in a child process that kills itself at the n-th `point`.
  void move_killed_at(MovePoint point, std::uint64_t n) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CacheMoveHooks hooks;
      hooks.at = [&](MovePoint p, std::uint64_t k) {
        if (p == point && (k == n || n == 0)) ::kill(::getpid(), SIGKILL);
      };
      CancelFlag flag{kMoveRunning};
      CacheMoveRequest request{new_dir_.string(), false};
      (void)move_thumb_cache_blocking(request, flag, hooks);
      ::_exit(3);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    forget_thumbnail_root();  // the child's switch, if any, is read from the configuration
  }
};

TEST_F(CacheMoveKill, EveryInterruptedMoveIsFinishedOrUndoneByTheNext) {
  struct Case {
    const char* name;
    MovePoint point;
    std::uint64_t n;
    bool switched;  // the configuration names the new root after the kill
  };
  const Case cases[] = {
      {"pending record written", MovePoint::pending_written, 0, false},
      {"record committed", MovePoint::journal_committed, 0, false},
      {"5 of 12 files copied", MovePoint::file_copied, 5, false},
      {"first of two trees placed", MovePoint::tree_renamed, 1, false},
      {"committed", MovePoint::committed, 0, false},
      {"configuration saved", MovePoint::config_saved, 0, true},
      {"first old tree deleted", MovePoint::old_tree_deleted, 1, true},
  };
  const auto thumbnails = thumbnail_bytes();
  const auto trees = library_trees(local_);
  const fs::path target = fs::canonical(new_dir_) / "vyx-thumbnail-cache";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    move_killed_at(c.point, c.n);
    EXPECT_EQ(configured_root().has_value(), c.switched);
    EXPECT_EQ(thumbnail_bytes(), thumbnails) << "whole in the root the configuration names";
    expect_user_files_untouched();

    if (!c.switched) {
      // The next move to the same place undoes the stopped one first.
      auto again = move(new_dir_);
      ASSERT_TRUE(again) << again.error().message;
    } else {
      // The next move, from the new root, finishes the stopped one first.
      EXPECT_TRUE(fs::exists(target / kJournalName));
      auto onward = move(home_.path() / "other-drive");
      ASSERT_TRUE(onward) << onward.error().message;
      expect_no_move_leftovers(target);
      EXPECT_TRUE(library_trees(target).empty());
      ASSERT_TRUE(move(new_dir_));
    }
    EXPECT_EQ(library_trees(target), trees);
    EXPECT_TRUE(library_trees(local_).empty());
    EXPECT_EQ(thumbnail_bytes(), thumbnails);
    expect_no_move_leftovers(target);
    expect_no_move_leftovers(local_);
    expect_user_files_untouched();

    // Back to the default for the next case.
    ASSERT_TRUE(move(std::nullopt));
    EXPECT_EQ(library_trees(local_), trees);
  }
}

}  // namespace
}  // namespace vyx::cache
