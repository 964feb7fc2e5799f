// The file-operation queue: arrival order, work off the posting thread, the library bound at
// arrival, and a library switch that waits for the running operation.
#include <gtest/gtest.h>

#include <future>

#include "t_cmds/fileop_queue.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace vyx::cmds {
namespace {

using namespace std::chrono_literals;

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    db::clear_pooled_connections();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(db::create_db());
    ::testing::internal::GetCapturedStdout();
    library_ = *config::load_current_library_id();
  }
  void TearDown() override { db::clear_pooled_connections(); }
  testkit::TempHome home_;
  std::string library_;
};

TEST_F(Queue, RunsInArrivalOrderOffThePostingThread) {
  FileOpQueue queue;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<int> order;
  std::mutex m;
  std::promise<std::thread::id> ran_on;
  queue.post([&, gate] {
    ran_on.set_value(std::this_thread::get_id());
    gate.wait();  // a long operation: posting goes on meanwhile
  });
  for (int i = 0; i < 5; ++i)
    queue.post([&, i] {
      std::lock_guard g(m);
      order.push_back(i);
    });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  {
    std::lock_guard g(m);
    EXPECT_TRUE(order.empty()) << "nothing overtakes the running operation";
  }
  release.set_value();
  std::promise<void> done;
  queue.post([&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(Queue, TheLibraryIsBoundAtArrivalAndASwitchWaitsForTheRunningOne) {
  FileOpQueue queue;
  // Captured before a switch: refused untouched.
  std::promise<std::string> refused;
  bool ran = false;
  queue.post_bound("another-library", [&] { ran = true; }, [&](std::string why) { refused.set_value(why); });
  EXPECT_EQ(refused.get_future().get(), "Library changed");
  EXPECT_FALSE(ran);

  std::promise<void> started, release;
  auto gate = release.get_future().share();
  queue.post_bound(library_, [&, gate] {
    started.set_value();
    gate.wait();
  }, [](std::string) {});
  started.get_future().wait();
  // The switch takes the lock exclusively: not while the operation holds it shared.
  EXPECT_FALSE(config::library_lock().try_lock());
  auto switching = std::async(std::launch::async, [] { std::unique_lock lock(config::library_lock()); return true; });
  EXPECT_EQ(switching.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(switching.get());
}

}  // namespace
}  // namespace vyx::cmds
