/*
 * Tests BackgroundSync, which hands sync work to callbacks set through set_targets and runs part
 * of it on the runtime. Folder syncs are numbered, and a run finds out that it is outdated by
 * comparing its own number with the current one. Pairing runs in the caller's thread of control
 * and returns the callback's result, while thumbnail events go out as tasks. The tests use
 * promises to hold a callback at a known point instead of relying on timing.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "t_utils/sync_triggers.hpp"

namespace vyx::utils {
namespace {

TEST(BackgroundSync, EachStartGetsTheNextGenerationAndOlderRunsSeeTheyAreStale) {
  // With a single worker the second run must still finish while the first one is blocked, so a
  // waiting run may not hold up the next.
  rt::Runtime runtime(rt::RuntimeOptions{.workers = 1});
  BackgroundSync sync(runtime);
  std::promise<void> first_started, release_first;
  std::promise<bool> first_saw_stale;
  std::promise<std::uint64_t> second_gen;
  SyncTargets t;
  t.sync_dirty_folders_by_mtime = [&](std::uint64_t generation) {
    if (generation == 1) {
      first_started.set_value();
      // Holds run 1 here until run 2 has started, so the check below sees generation 2 against its
      // own 1.
      release_first.get_future().wait();
      // The run's next check between steps:
      first_saw_stale.set_value(sync.folder_sync_generation() != generation);
    } else {
      second_gen.set_value(generation);
    }
  };
  sync.set_targets(t);
  EXPECT_EQ(sync.folder_sync_generation(), 0u);
  EXPECT_EQ(sync.start_folder_mtime_sync(), 1u);
  first_started.get_future().wait();
  // Starting again does not stop run 1; it just raises the number, and run 1 has to notice that
  // itself.
  EXPECT_EQ(sync.start_folder_mtime_sync(), 2u);
  EXPECT_EQ(second_gen.get_future().get(), 2u);
  release_first.set_value();
  EXPECT_TRUE(first_saw_stale.get_future().get());
}

TEST(BackgroundSync, PairingFollowsTheSettingOrTheDefault) {
  rt::Runtime runtime(rt::RuntimeOptions{.workers = 1});
  BackgroundSync sync(runtime);
  // Without targets, pairing reports an error instead of calling an empty function.
  EXPECT_EQ(sync.sync_raw_jpeg_pairing(1, true).error(), "RAW+JPEG pairing is not available");
  std::vector<std::string> calls;
  SyncTargets t;
  t.pair_raw_jpeg = [&](std::int64_t folder) -> Result<std::int64_t> {
    calls.push_back("pair " + std::to_string(folder));
    return 2;
  };
  t.unpair_raw_jpeg_in_folder = [&](std::int64_t folder) -> Result<std::int64_t> {
    calls.push_back("unpair " + std::to_string(folder));
    return fail("database is locked");
  };
  sync.set_targets(t);
  // Nothing has been set yet, so the second argument of the next two calls decides between pairing
  // and unpairing.
  EXPECT_EQ(sync.raw_jpeg_pairing_enabled(), std::nullopt);
  EXPECT_EQ(sync.sync_raw_jpeg_pairing(4, true).value(), 2);
  EXPECT_EQ(sync.sync_raw_jpeg_pairing(5, false).error(), "database is locked");
  sync.set_raw_jpeg_pairing_enabled(false);
  // The argument asks for pairing, but the stored false sends folder 6 to unpair, whose error
  // makes the result empty.
  EXPECT_FALSE(sync.sync_raw_jpeg_pairing(6, true).has_value());  // the setting wins
  EXPECT_EQ(calls, (std::vector<std::string>{"pair 4", "unpair 5", "unpair 6"}));
}

// The setting must not change halfway through a pairing, or a folder could be paired after the
// user had switched pairing off.
TEST(BackgroundSync, PairingHoldsTheSettingLockAcrossTheOperation) {
  rt::Runtime runtime(rt::RuntimeOptions{.workers = 1});
  BackgroundSync sync(runtime);
  std::promise<void> in_pairing, finish;
  SyncTargets t;
  t.pair_raw_jpeg = [&](std::int64_t) -> Result<std::int64_t> {
    in_pairing.set_value();
    finish.get_future().wait();
    return 1;
  };
  sync.set_targets(t);
  auto pairing = std::async(std::launch::async, [&] { return sync.sync_raw_jpeg_pairing(1, true); });
  // Waits until the callback is running, so the lock is known to be held before the setter starts.
  in_pairing.get_future().wait();
  auto setter = std::async(std::launch::async, [&] { sync.set_raw_jpeg_pairing_enabled(false); });
  // Still waiting after 50 ms shows that the setter is blocked by the pairing.
  EXPECT_EQ(setter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before setter.get(), which would otherwise wait for a lock that is not released.
  finish.set_value();
  EXPECT_EQ(pairing.get().value(), 1);
  setter.get();
  EXPECT_EQ(sync.raw_jpeg_pairing_enabled(), false);
}

TEST(BackgroundSync, ThumbnailTaskRunsOnTheRuntime) {
  rt::Runtime runtime(rt::RuntimeOptions{.workers = 1});
  BackgroundSync sync(runtime);
  sync.spawn_thumbnail_ready_task(ThumbnailWorkItem{});  // no target: nothing happens
  std::promise<ThumbnailWorkItem> got;
  SyncTargets t;
  t.emit_thumbnail_ready_batch = [&](const ThumbnailWorkItem& item) { got.set_value(item); };
  sync.set_targets(t);
  sync.spawn_thumbnail_ready_task(ThumbnailWorkItem{"/a/b.jpg", 42, 1, 7, 6, true});
  // Blocks until the task has run, so the fields are read after the callback has stored its copy.
  auto item = got.get_future().get();
  EXPECT_EQ(item.file_path, "/a/b.jpg");
  EXPECT_EQ(item.file_id, 42);
  EXPECT_EQ(item.orientation, 6);
  EXPECT_TRUE(item.invalidate);
}

}  // namespace
}  // namespace vyx::utils
