/*
 * Checks the bookkeeping that keeps scans, edits and removals of one album apart: a lock per
 * album, counted removal marks and a set of running scans. An edit or removal marks the album
 * first, which refuses new scans, and then waits for a running scan to end. Most tests use a
 * registry of their own, and the waiting is measured on fake clocks except where a real thread
 * ends the scan.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "t_utils/album_registry.hpp"

namespace vyx::utils {
namespace {

using namespace std::chrono_literals;

TEST(AlbumRegistries, OneSyncLockPerAlbumUntilDropped) {
  AlbumRegistries r;
  auto a = r.album_sync_lock(7);
  auto b = r.album_sync_lock(7);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, r.album_sync_lock(8));
  std::unique_lock held(*a);
  EXPECT_FALSE(b->try_lock());  // locking one blocks the other
  held.unlock();
  r.drop_album_sync_lock(7);
  auto c = r.album_sync_lock(7);
  EXPECT_NE(c, a);  // a new lock; holders of the old one keep theirs
  EXPECT_TRUE(a->try_lock());
  a->unlock();
}

TEST(AlbumRegistries, RemovalMarksCount) {
  AlbumRegistries r;
  // Two holders may mark the same album, so the mark goes away only with the second release.
  r.mark_album_removal(3);
  r.mark_album_removal(3);
  r.release_album_removal(3);
  EXPECT_TRUE(r.is_album_being_removed(3));
  r.release_album_removal(3);
  EXPECT_FALSE(r.is_album_being_removed(3));
  r.release_album_removal(3);  // nothing to release: nothing happens
  EXPECT_FALSE(r.is_album_being_removed(3));
  {
    AlbumRemovalGuard g(r, 4);
    EXPECT_TRUE(r.is_album_being_removed(4));
  }
  EXPECT_FALSE(r.is_album_being_removed(4));
}

TEST(AlbumRegistries, ScanRegistration) {
  AlbumRegistries r;
  r.mark_album_removal(5);
  EXPECT_EQ(r.register_album_scan(5).error(), "Album 5 is being removed");
  EXPECT_FALSE(r.is_album_scanning(5));
  r.release_album_removal(5);
  {
    auto guard = register_album_scan_guarded(r, 5);
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(r.is_album_scanning(5));
    EXPECT_EQ(r.register_album_scan(5).error(), "Album 5 is already being scanned");
    // This registration has no guard, so album 6 is still scanning after the block and must be
    // unmarked by hand.
    EXPECT_TRUE(r.register_album_scan(6).has_value());
  }
  EXPECT_FALSE(r.is_album_scanning(5));  // the guard unregistered
  EXPECT_TRUE(r.is_album_scanning(6));
  r.unmark_album_scanning(6);
  r.unmark_album_scanning(99);  // not in the set: nothing happens
  EXPECT_FALSE(r.is_album_scanning(6));
}

// A clock whose sleeps advance fake time and, after a number of polls, end the scan.
class ScanEndingClock final : public Clock {
 public:
  ScanEndingClock(AlbumRegistries& r, std::int64_t album, int polls_until_end)
      : r_(r), album_(album), left_(polls_until_end) {}
  UnixMillis now_unix() const override { return inner_.now_unix(); }
  std::chrono::steady_clock::time_point steady_now() const override { return inner_.steady_now(); }
  void sleep_for(std::chrono::milliseconds d) const override {
    EXPECT_EQ(d, 10ms);
    ++sleeps;
    inner_.sleep_for(d);
    // The registry looks before it sleeps, so a scan that ends during the 25th sleep is noticed
    // right after it, with 25 sleeps counted.
    if (--left_ == 0) r_.unmark_album_scanning(album_);
  }
  mutable int sleeps = 0;

 private:
  AlbumRegistries& r_;
  std::int64_t album_;
  mutable int left_;
  FakeClock inner_;
};

TEST(AlbumRegistries, WaitForScanIdlePollsEvery10msForAtMost30s) {
  AlbumRegistries r;
  FakeClock idle;
  EXPECT_TRUE(r.wait_for_album_scan_idle(1, idle).has_value());
  EXPECT_EQ(idle.steady_now().time_since_epoch(), 0ms);  // no wait when idle

  ASSERT_TRUE(r.register_album_scan(1).has_value());
  ScanEndingClock ends(r, 1, 25);
  EXPECT_TRUE(r.wait_for_album_scan_idle(1, ends).has_value());
  EXPECT_EQ(ends.sleeps, 25);

  ASSERT_TRUE(r.register_album_scan(2).has_value());
  FakeClock never;
  // Nothing ends this scan, so the wait gives up after 3000 sleeps of 10 ms, which take no real
  // time on the fake clock.
  EXPECT_EQ(r.wait_for_album_scan_idle(2, never).error(), "Timed out waiting for album 2 scan to finish");
  EXPECT_EQ(never.steady_now().time_since_epoch(), 30'000ms);
}

TEST(AlbumRegistries, EditWaitsForARealScanToEnd) {
  AlbumRegistries r;
  ASSERT_TRUE(r.register_album_scan(9).has_value());
  // The mark is set before the wait, so no new scan can slip in between the end of the old one and
  // the edit. The refused registration below shows that it still holds after the wait.
  AlbumRemovalGuard edit(r, 9);
  auto scan = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    r.unmark_album_scanning(9);
  });
  EXPECT_TRUE(r.wait_for_album_scan_idle(9, system_clock()).has_value());
  EXPECT_EQ(r.register_album_scan(9).error(), "Album 9 is being removed");
  scan.get();
}

TEST(AlbumRegistries, ProcessWideRegistryIsShared) {
  EXPECT_EQ(album_sync_lock(123456), album_sync_lock(123456));
  mark_album_removal(123456);
  EXPECT_TRUE(is_album_being_removed(123456));
  // The shared registry outlives the test, so the mark and the lock are taken out again.
  release_album_removal(123456);
  drop_album_sync_lock(123456);
  EXPECT_FALSE(is_album_scanning(123456));
}

}  // namespace
}  // namespace vyx::utils
