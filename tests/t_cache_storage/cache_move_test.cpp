/*
 * Moves the thumbnail cache within the test process and compares the library before and after:
 * file trees, thumbnail bytes read through the rows, the configured root and the user's own files.
 * The tests go through the fixture's move(), which builds the request and runs the blocking move,
 * and steer it with hooks: progress receives the phases, at runs code at chosen points, and a fake
 * clock makes the spacing of reports exact. Cancellation comes either through a flag the test owns
 * or by operation id through the operation slot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cache_move_fixture.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cache {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CacheMove : public test::CacheMoveLibrary {};

// Pairs a progress report with the fake clock's time at delivery, so that the gaps between reports
// can be measured.
struct MoveReport {
  CacheProgress progress;
  std::chrono::steady_clock::time_point at;
};

TEST_F(CacheMove, MovesToAnEmptyFolderAndBackKeepingEveryThumbnail) {
  auto before = thumbnail_bytes();
  auto trees_before = library_trees(local_);
  // Two albums of six files give 12. Without this check, two empty snapshots would compare equal
  // and the test would prove nothing.
  ASSERT_EQ(trees_before.size(), 12u);
  // The fixture puts "<missing>" in place of a thumbnail it cannot read, so a cache that was
  // unreadable from the start would otherwise match itself after the move.
  for (const auto& [file, bytes] : before) ASSERT_NE(bytes, "<missing>") << file;

  // Each copied file takes 40 ms of the fake clock: reports come at 0 and then 150 ms apart.
  FakeClock clock;
  std::vector<MoveReport> reports;
  CacheMoveHooks hooks;
  hooks.clock = &clock;
  hooks.progress = [&](const CacheProgress& p) { reports.push_back({p, clock.steady_now()}); };
  // Time passes only here, so 12 copies add up to 480 ms and the result does not depend on the
  // speed of the disk.
  hooks.at = [&](MovePoint point, std::uint64_t) {
    if (point == MovePoint::file_copied) clock.advance(40ms);
  };
  auto moved = move(new_dir_, hooks);
  ASSERT_TRUE(moved) << moved.error().message;
  // The chosen folder is only the parent: the move puts its own folder below it. The path is made
  // canonical because it is compared as text with the path the move reports.
  const fs::path target = fs::canonical(new_dir_) / "vyx-thumbnail-cache";
  EXPECT_EQ(moved->path, target.string());
  EXPECT_TRUE(moved->custom);
  EXPECT_TRUE(moved->cleanup_warnings.empty());

  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().progress.phase, "counting");
  EXPECT_EQ(reports[1].progress.phase, "copying");
  EXPECT_EQ(reports[1].progress.completed, 0u);
  EXPECT_EQ(reports[1].progress.total, 12u);
  EXPECT_EQ(reports.back().progress.phase, "finishing");
  EXPECT_EQ(reports.back().progress.completed, 12u);
  // Skips the counting report, the first copying report and the closing one, which is not held to
  // the interval. With steps of 40 ms a gap of 150 ms needs four copies, since three give 120 ms
  // and four give 160 ms.
  for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].progress.phase, "copying");
    EXPECT_GE(reports[i].at - reports[i - 1].at, 150ms) << i;
  }

  EXPECT_EQ(library_trees(target), trees_before) << "byte-identical in the new root";
  EXPECT_TRUE(library_trees(local_).empty()) << "the old trees are gone";
  EXPECT_EQ(configured_root(), target.string());
  // The configuration and the root held in memory are separate state. If only one of them
  // switched, running code and the next start would use different folders.
  EXPECT_EQ(thumbnail_root_cell().custom, target.string());
  EXPECT_EQ(*resolve_thumbnail_root(), target);
  EXPECT_EQ(thumbnail_bytes(), before);
  expect_no_move_leftovers(target);
  EXPECT_EQ(*migrate_thumb_cache_blocking(), 12u);

  // No folder in the request means the default location, so this is the way back from a custom
  // root.
  auto back = move(std::nullopt);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->path, local_.string());
  EXPECT_FALSE(back->custom);
  EXPECT_FALSE(configured_root().has_value());
  EXPECT_FALSE(config::read_app_config()->thumbnail_cache_dir.has_value());
  EXPECT_EQ(library_trees(local_), trees_before);
  EXPECT_TRUE(library_trees(target).empty());
  EXPECT_EQ(thumbnail_bytes(), before);
  expect_no_move_leftovers(target);
  expect_no_move_leftovers(local_);
  expect_user_files_untouched();
}

TEST_F(CacheMove, TheCurrentLocationAnswersAtOnceWithoutCopying) {
  auto same_default = move(std::nullopt);
  ASSERT_TRUE(same_default) << same_default.error().message;
  EXPECT_EQ(same_default->path, local_.string());
  EXPECT_FALSE(same_default->custom);

  ASSERT_TRUE(move(new_dir_));
  auto target = library_trees(new_dir_ / "vyx-thumbnail-cache");
  std::vector<std::string> phases;
  CacheMoveHooks hooks;
  // A phase is recorded for any report at all, so an empty list also rules out a counting pass.
  hooks.progress = [&](const CacheProgress& p) { phases.push_back(p.phase); };
  auto same_custom = move(new_dir_, hooks);
  ASSERT_TRUE(same_custom) << same_custom.error().message;
  EXPECT_TRUE(same_custom->custom);
  EXPECT_TRUE(phases.empty()) << "nothing counted, nothing copied";
  EXPECT_EQ(library_trees(new_dir_ / "vyx-thumbnail-cache"), target);
}

// Each refusal leaves the cache, the configuration and the user's files as they were.
TEST_F(CacheMove, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    // Receives a fresh folder that already holds an empty cache folder, and may change that folder
    // or the source before the move runs.
    std::function<fs::path(const fs::path& chosen)> arrange;  // answers the folder to choose
    std::string message;
  };
  const fs::path elsewhere = home_.path() / "elsewhere";
  std::vector<Case> cases = {
      {"a file in the target",
       [&](const fs::path& d) {
         testkit::write_file(d / "vyx-thumbnail-cache" / "notes.txt", "x");
         return d;
       },
       std::string(kTargetNotEmpty)},
      {"a link in the target",
       [&](const fs::path& d) {
         // The name alone does not make an entry acceptable: a regular Thumbs.db is tolerated
         // further down, but a link of that name is refused.
         fs::create_symlink(user_ / "top.jpg", d / "vyx-thumbnail-cache" / "Thumbs.db");
         return d;
       },
       std::string(kTargetNotEmpty)},
      {"a target that is a link",
       [&](const fs::path& d) {
         // The loop has already created a real folder here, and a link cannot be created over an
         // existing name.
         fs::remove(d / "vyx-thumbnail-cache");
         fs::create_directory_symlink(elsewhere, d / "vyx-thumbnail-cache");
         return d;
       },
       std::string(kLinkedTarget)},
      {"a linked album folder in the source",
       [&](const fs::path& d) {
         fs::create_directory_symlink(elsewhere, local_ / "default" / "77");
         return d;
       },
       std::string(kSymlinkedAlbumFolder)},
      {"a linked cache file in the source",
       [&](const fs::path& d) {
         fs::create_symlink(user_ / "top.jpg", local_ / "default" / std::to_string(albums_[0]) / "x.jpg");
         return d;
       },
       std::string(kSymlinkedCacheFiles)},
      {"a destination inside an album folder",
       [&](const fs::path&) { return local_ / "default" / std::to_string(albums_[1]); },
       std::string(kNestedCacheLocation)},
      {"a missing folder",
       [&](const fs::path& d) { return d / "not-there"; },
       "Cache destination unavailable: No such file or directory (os error 2)"},
  };
  // Taken before any case runs and compared after the last one, to show that neither the refusals
  // nor the arrangements changed the real cache files.
  auto trees = library_trees(local_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The element's offset in the vector numbers the folders, choice-0 to choice-6, so no case
    // meets what an earlier one left in its target.
    fs::path chosen = home_.path() / ("choice-" + std::to_string(&c - cases.data()));
    fs::create_directories(chosen / "vyx-thumbnail-cache");
    fs::create_directories(elsewhere);
    fs::path dir = c.arrange(chosen);
    // Taken after arrange, so that a difference can only come from the move. The snapshot leaves
    // out symbolic links, so the planted ones do not show up in it.
    auto before = library_trees(local_);
    auto r = move(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OPERATION_FAILED");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(library_trees(local_), before);
    EXPECT_FALSE(configured_root().has_value());
    // Undo the arrangement in the source for the next case.
    std::error_code ec;
    // Removing a link leaves what it points to alone. A link left in the source could make a later
    // case fail with the wrong message, and the error code keeps the call quiet in cases that
    // planted none.
    fs::remove(local_ / "default" / "77", ec);
    fs::remove(local_ / "default" / std::to_string(albums_[0]) / "x.jpg", ec);
  }
  EXPECT_EQ(library_trees(local_), trees);
  expect_user_files_untouched();

  // Only "Thumbs.db" and empty folders: accepted.
  fs::create_directories(new_dir_ / "vyx-thumbnail-cache" / "empty" / "deeper");
  testkit::write_file(new_dir_ / "vyx-thumbnail-cache" / "empty" / "Thumbs.db", "windows");
  auto accepted = move(new_dir_);
  ASSERT_TRUE(accepted) << accepted.error().message;

  // Nested custom locations, both ways.
  fs::create_directories(accepted->path + "/inner");
  auto inside = move(fs::path(accepted->path) / "inner");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message, kNestedCacheLocation);
  // This path enters the cache folder and leaves it again, so it names new_dir_ and must count as
  // the current location, not as a nested one.
  auto around = move(new_dir_ / "vyx-thumbnail-cache" / "..");
  ASSERT_TRUE(around) << "the same folder again";
}

TEST_F(CacheMove, BusyCacheAndMissingSource) {
  {
    // The move runs on the very thread that holds this lock, so it has to give up at once, as
    // waiting would never end. The enclosing block releases the lock before the moves that follow.
    std::shared_lock reader(thumbnail_cache_lock());
    auto busy = move(new_dir_);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, kCacheBusy);
  }
  // A custom root on a drive that is away.
  const std::string away = (home_.path() / "away" / "vyx-thumbnail-cache").string();
  ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
    c.thumbnail_cache_dir = away;
    return ok();
  }));
  auto refused = move(new_dir_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SOURCE_UNAVAILABLE");
  EXPECT_EQ(refused.error().message, "The custom thumbnail cache location is unavailable.");
  auto count = migrate_thumb_cache_blocking();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().code, "SOURCE_UNAVAILABLE");

  // The last argument permits a missing source: the configuration switches although there is
  // nothing to copy, and the files in the default folder stay where they are.
  auto allowed = move(new_dir_, {}, true);
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_TRUE(library_trees(new_dir_ / "vyx-thumbnail-cache").empty()) << "nothing to copy";
  EXPECT_EQ(configured_root(), allowed->path);
  EXPECT_FALSE(library_trees(local_).empty()) << "the default folder was not the source";
}

TEST_F(CacheMove, CancelBeforeTheCommitRollsBackAfterItCompletes) {
  auto trees = library_trees(local_);
  CancelFlag flag{kMoveRunning};
  std::vector<std::string> phases;
  CacheMoveHooks hooks;
  hooks.progress = [&](const CacheProgress& p) { phases.push_back(p.phase); };
  // Stops at the third of 12 files, well before the commit, so there are already copies in the
  // target that the rollback has to remove.
  hooks.at = [&](MovePoint point, std::uint64_t n) {
    if (point == MovePoint::file_copied && n == 3) flag = kMoveCancelRequested;
  };
  auto cancelled = move(new_dir_, flag, hooks);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "CANCELLED");
  EXPECT_EQ(cancelled.error().message, "Cache migration cancelled.");
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(phases[phases.size() - 2], "rolling_back");
  EXPECT_EQ(phases.back(), "rolled_back");
  EXPECT_EQ(library_trees(local_), trees);
  EXPECT_TRUE(library_trees(new_dir_ / "vyx-thumbnail-cache").empty());
  expect_no_move_leftovers(new_dir_ / "vyx-thumbnail-cache");
  EXPECT_FALSE(configured_root().has_value());

  // Once committed, a cancel is refused and the move completes.
  auto claim = cache_operation_slot().claim("op-1");
  ASSERT_TRUE(claim);
  // Starts as true so that the check for false also proves that the hook ran at the commit point.
  bool late_cancel = true;
  // Replaces the earlier hook, which would otherwise cancel this move at its third file as well.
  hooks.at = [&](MovePoint point, std::uint64_t) {
    if (point == MovePoint::committed) late_cancel = cancel_thumbnail_cache_migration("op-1");
  };
  auto completed = move(new_dir_, *claim->cancel, hooks);
  ASSERT_TRUE(completed) << completed.error().message;
  EXPECT_FALSE(late_cancel);
  EXPECT_FALSE(cancel_thumbnail_cache_migration("another-op"));
}

TEST_F(CacheMove, ACancelEndsTheWaitForTheLibraryLock) {
  std::shared_lock library_work(config::library_lock());
  auto claim = cache_operation_slot().claim("waiting");
  ASSERT_TRUE(claim);
  // Stays empty until the move returns, which tells a move that is still waiting from one that has
  // failed.
  std::optional<CacheResult<CacheChangeResult>> outcome;
  // Needs a thread of its own, because the move blocks while this thread holds the library lock
  // and this thread has to send the cancel.
  std::thread mover([&] { outcome = move(new_dir_, *claim->cancel, {}); });
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(outcome.has_value()) << "waits while library work runs";
  EXPECT_TRUE(cancel_thumbnail_cache_migration("waiting"));
  mover.join();  // ends with the lock still held by the library work
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ((*outcome).error().code, "CANCELLED");
  EXPECT_FALSE(configured_root().has_value());
}

}  // namespace
}  // namespace vyx::cache
