/*
 * Checks how AsyncSemaphore hands out its permit through an immediate try, a queued callback and a
 * blocking wait, and what close() does to them. Each test starts with a single permit and takes it
 * first, then watches what follows when it goes back or the semaphore closes. Queued callbacks and
 * blocking jobs run on the Runtime's threads, so the tests wait on promises and joins, or poll the
 * counters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/runtime.hpp"
#include "core/semaphore.hpp"

namespace vyx::rt {
namespace {

using namespace std::chrono_literals;

TEST(AsyncSemaphore, WaitersGetPermitsInArrivalOrder) {
  Runtime rt(RuntimeOptions{.workers = 2});
  AsyncSemaphore sem(1);
  auto first = sem.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(sem.try_acquire().has_value());

  std::mutex m;
  std::vector<int> order;
  std::vector<std::promise<void>> done(5);
  for (int i = 0; i < 5; ++i) {
    // i is captured by value because the callback runs after the loop variable has gone.
    sem.acquire(rt, [&, i](Result<Permit> p) {
      ASSERT_TRUE(p.has_value());
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      // Set after the push, so once all five futures are ready the main thread can read order
      // without the lock.
      done[i].set_value();
      // The permit goes back when `p` ends, handing it to the next waiter.
    });
  }
  EXPECT_EQ(sem.waiting(), 5u);
  first->release();
  for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncSemaphore, CloseFailsEveryWaiterAndLaterAcquires) {
  Runtime rt(RuntimeOptions{.workers = 2});
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  std::vector<std::promise<std::string>> got(3);
  for (auto& g : got)
    sem.acquire(rt, [&g](Result<Permit> p) { g.set_value(p ? "permit" : p.error()); });
  sem.close();
  for (auto& g : got) {
    auto f = g.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "semaphore closed");
  }
  std::string later;
  // later is read on the next line with no promise, which works only because this callback
  // finishes before acquire() returns.
  sem.acquire(rt, [&](Result<Permit> p) { later = p ? "permit" : p.error(); });  // inline
  EXPECT_EQ(later, "semaphore closed");
  EXPECT_EQ(sem.acquire_blocking().error(), "semaphore closed");
  EXPECT_FALSE(sem.try_acquire().has_value());
  held.reset();  // a permit held across close() still goes back cleanly
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, PermitMovedIntoBlockingJobComesBackWhenItEndsOrThrows) {
  Runtime rt(RuntimeOptions{.workers = 1});
  AsyncSemaphore sem(1);
  for (bool throws : {false, true}) {
    auto p = sem.try_acquire();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(sem.available(), 0u);
    auto h = rt.spawn_blocking([p = std::move(*p), throws]() mutable -> int {
      if (throws) throw std::runtime_error("decoder crashed");
      return 1;
    });
    // The result can be ready before the job object and its permit are gone, so availability is
    // polled for up to 500 rounds of 1 ms.
    auto r = h.join();
    EXPECT_EQ(r.has_value(), !throws);
    // The job object (and its permit) is destroyed once it ran.
    for (int i = 0; i < 500 && sem.available() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sem.available(), 1u) << "throws=" << throws;
  }
}

TEST(AsyncSemaphore, BlockingAcquireWaitsForARelease) {
  Runtime rt(RuntimeOptions{.workers = 1});
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  auto h = rt.spawn_blocking([&] { return sem.acquire_blocking().has_value(); });
  // Release only once the job is queued; otherwise it could find the permit free and never wait.
  for (int i = 0; i < 500 && sem.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sem.waiting(), 1u);
  held.reset();
  EXPECT_TRUE(h.join().value());
  // No polling here: the job's permit is a temporary that ends before its lambda returns, so it is
  // back before join() delivers.
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace vyx::rt
