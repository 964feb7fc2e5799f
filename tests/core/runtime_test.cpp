#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace vyx::rt {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnRunsOnWorkersAndSurvivesExceptions) {
  Runtime rt(RuntimeOptions{.workers = 2});
  EXPECT_EQ(rt.worker_count(), 2u);
  // A throwing task is reported, not fatal: later tasks still run on the same workers.
  rt.spawn("thrower", [] { throw std::runtime_error("boom"); });
  rt.spawn("thrower2", [] { throw 42; });
  std::promise<std::thread::id> where;
  rt.spawn("probe", [&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Runtime, BlockingJoinGivesValueOrPanicText) {
  Runtime rt(RuntimeOptions{.workers = 1});
  auto ok = rt.spawn_blocking([] { return 7; });
  auto bad = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  auto unknown = rt.spawn_blocking([] { throw 5; });
  // A job that returns its own Result keeps its error apart from a join failure.
  auto inner = rt.spawn_blocking([]() -> Result<int> { return fail("Library changed"); });
  EXPECT_EQ(ok.join().value(), 7);
  EXPECT_EQ(bad.join().error(), "task panicked: disk gone");
  EXPECT_EQ(unknown.join().error(), "task panicked: unknown exception");
  auto r = inner.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(), "Library changed");
}

TEST(Runtime, ThenContinuesOnWorkerWithoutParkingIt) {
  // One worker only: if "awaiting" parked the worker, the second task could never run.
  Runtime rt(RuntimeOptions{.workers = 1});
  std::latch release(1);
  std::promise<int> got;
  std::promise<void> other_ran;
  rt.spawn("awaiting", [&] {
    auto h = rt.spawn_blocking([&] {
      release.wait();
      return 3;
    });
    h.then(rt, [&](Result<int>&& r) { got.set_value(r ? *r * 10 : -1); });
  });
  rt.spawn("other", [&] { other_ran.set_value(); });
  ASSERT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready);
  release.count_down();
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 30);
}

TEST(Runtime, ThenOnFinishedJobStillRuns) {
  Runtime rt(RuntimeOptions{.workers = 1});
  auto h = rt.spawn_blocking([] { return std::make_unique<int>(4); });  // move-only result
  while (!h.ready()) std::this_thread::sleep_for(1ms);
  std::promise<int> got;
  h.then(rt, [&](Result<std::unique_ptr<int>> r) { got.set_value(**r); });
  EXPECT_EQ(got.get_future().get(), 4);
}

TEST(Runtime, BlockingPoolGrowsForConcurrentJobsAndShrinksWhenIdle) {
  Runtime rt(RuntimeOptions{.workers = 1, .blocking_keep_alive = 50ms});
  // Eight jobs that only finish together: a fixed pool smaller than eight would deadlock.
  constexpr int kJobs = 8;
  std::latch all_in(kJobs);
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < kJobs; ++i)
    handles.push_back(rt.spawn_blocking([&] { all_in.arrive_and_wait(); }));
  for (auto& h : handles) EXPECT_TRUE(h.join().has_value());
  EXPECT_GE(rt.blocking_threads(), 1u);
  for (int i = 0; i < 200 && rt.blocking_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rt.blocking_threads(), 0u);
  // And it starts again after shrinking to nothing.
  EXPECT_EQ(rt.spawn_blocking([] { return 1; }).join().value(), 1);
}

// A caller that waits for each job before it sends the next one is served by the thread that
// finished the previous job: the pool does not grow a thread per job under sequential load,
// whether the caller joins or continues with then().
TEST(Runtime, SequentialJobsReuseTheFinishingThread) {
  Runtime rt(RuntimeOptions{.workers = 2});
  std::size_t most = 0;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(rt.spawn_blocking([i] { return i; }).join().value(), i);
    most = std::max(most, rt.blocking_threads());
  }
  for (int i = 0; i < 200; ++i) {
    std::promise<int> done;
    rt.spawn_blocking([i] { return i; }).then(rt, [&](Result<int> r) { done.set_value(r.value()); });
    EXPECT_EQ(done.get_future().get(), i);
    most = std::max(most, rt.blocking_threads());
  }
  EXPECT_LE(most, 2u);
}

TEST(Runtime, DetachedBlockingJobAndShutdownFinishQueuedWork) {
  std::atomic<int> done{0};
  {
    Runtime rt(RuntimeOptions{.workers = 1, .max_blocking_threads = 1});
    rt.spawn_blocking_detached("thrower", [] { throw std::runtime_error("x"); });
    for (int i = 0; i < 5; ++i)
      rt.spawn_blocking_detached("count", [&] {
        std::this_thread::sleep_for(2ms);
        ++done;
      });
  }  // the destructor waits for queued blocking jobs
  EXPECT_EQ(done.load(), 5);
}

TEST(Runtime, MainPosterQueuesUntilInstalledAndKeepsOrder) {
  Runtime rt(RuntimeOptions{.workers = 1});
  std::vector<int> ran;
  rt.post_main([&] { ran.push_back(1); });
  rt.post_main([&] { throw std::runtime_error("caught on main"); });
  rt.post_main([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  rt.set_main_poster([](std::function<void()> fn) { fn(); });  // a test poster: inline
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  rt.post_main([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(Runtime, WorkerPostsBackToMainThread) {
  Runtime rt(RuntimeOptions{.workers = 2});
  // A fake main loop: one thread draining a queue.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  rt.set_main_poster([&](std::function<void()> fn) {
    std::lock_guard lock(m);
    q.push_back(std::move(fn));
    cv.notify_one();
  });
  std::promise<std::thread::id> where;
  rt.spawn("reply", [&] { rt.post_main([&] { where.set_value(std::this_thread::get_id()); }); });
  std::function<void()> fn;
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !q.empty(); }));
    fn = std::move(q.front());
    q.pop_front();
  }
  fn();
  EXPECT_EQ(where.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vyx::rt
