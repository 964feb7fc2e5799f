// The transfer and refresh batch registries: limits, idle sweeps on an injected clock, ids, and
// the library check of refresh batches.
#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.hpp"
#include "marks_env.hpp"
#include "t_cmds/batches/file_batches.hpp"

namespace vyx::marks_test {
namespace {

using namespace std::chrono_literals;

// Empty on purpose: the registry tests look only at ids and at which pointer comes back.
struct Ctx {};

TEST(BatchRegistry, IdsCountFromOneAndAreNeverReused) {
  FakeClock clock;
  cmds::BatchRegistry<Ctx> reg(2, "full", clock);
  EXPECT_EQ(reg.open(std::make_shared<Ctx>()), 1u);
  EXPECT_EQ(reg.open(std::make_shared<Ctx>()), 2u);
  // The refused open uses up no id: the next one that succeeds gets 3.
  EXPECT_EQ(reg.open(std::make_shared<Ctx>()).error(), "full");
  reg.close(1);
  // Ending a batch twice, or one that never existed such as 77, does nothing. In particular it
  // does not free a second place.
  reg.close(1);
  reg.close(77);
  EXPECT_EQ(reg.open(std::make_shared<Ctx>()), 3u);
  EXPECT_EQ(reg.use(1), nullptr);
  EXPECT_NE(reg.use(3), nullptr);
}

TEST(BatchRegistry, UseKeepsABatchAliveAndIdleOnesGoAtTheNextOpen) {
  FakeClock clock;
  cmds::BatchRegistry<Ctx> reg(2, "full", clock);
  auto held = std::make_shared<Ctx>();
  ASSERT_EQ(reg.open(held), 1u);
  ASSERT_EQ(reg.open(std::make_shared<Ctx>()), 2u);
  clock.advance(3599s);
  // Restarts the idle time of batch 1 at 3599 s, so only batch 2 reaches the limit of 3600 s one
  // second later.
  reg.touch(1);
  clock.advance(1s);  // batch 2 is idle for exactly an hour, batch 1 for one second
  // Still two: the passing of time alone removes nothing, the sweep happens inside open.
  EXPECT_EQ(reg.open_count(), 2u);
  // Succeeds only because the sweep runs before the limit is checked; with batch 2 still counted,
  // the registry would be full.
  EXPECT_EQ(reg.open(std::make_shared<Ctx>()), 3u);
  EXPECT_EQ(reg.use(2), nullptr);
  EXPECT_EQ(reg.use(1), held);
  // A context handed out stays usable after its batch ends.
  auto ctx = reg.use(3);
  reg.close(3);
  // The registry has let go of its own reference, which leaves ctx as the single owner.
  EXPECT_EQ(ctx.use_count(), 1);
}

class BatchCommandsTest : public LibraryTest {
 protected:
  // The registries are shared by the whole process, so batches left open would count against the
  // limits of later tests. Each id goes to both end commands because opened_ does not record its
  // kind, and ending an unknown id is harmless.
  void TearDown() override {
    for (std::uint64_t id : opened_) {
      call("end_file_transfer_batch", {{"batchId", id}});
      call("end_file_refresh_batch", {{"batchId", id}});
    }
    cmds::file_transfer_batches().set_clock(system_clock());
    cmds::metadata_refresh_batches().set_clock(system_clock());
    LibraryTest::TearDown();
  }
  std::vector<std::uint64_t> opened_;
  FakeClock clock;  // outlives the registries' use of it: they go back to the system clock first
};

TEST_F(BatchCommandsTest, TheThirtyThirdTransferBatchIsRefusedUntilTheOthersIdleAnHour) {
  cmds::file_transfer_batches().set_clock(clock);
  for (int i = 0; i < 32; ++i) opened_.push_back(ok("begin_file_transfer_batch").get<std::uint64_t>());
  EXPECT_EQ(error("begin_file_transfer_batch"), "Too many active file transfer batches");
  clock.advance(3599s);
  // At 3599 s nothing has expired yet. Refused attempts do not refresh the open batches either, or
  // the next second would not free them.
  EXPECT_EQ(error("begin_file_transfer_batch"), "Too many active file transfer batches");
  clock.advance(1s);
  std::uint64_t next = ok("begin_file_transfer_batch").get<std::uint64_t>();
  opened_.push_back(next);
  // Compared with the last id handed out and not with 33, since the shared registry keeps counting
  // from one test to the next. The two refusals took no id.
  EXPECT_EQ(next, opened_[31] + 1);
  // All 32 idle batches went in one sweep, not just the one whose place was needed.
  EXPECT_EQ(cmds::file_transfer_batches().open_count(), 1u);
  EXPECT_EQ(ok("end_file_transfer_batch", {{"batchId", 987654321}}), nullptr);
}

TEST_F(BatchCommandsTest, TheSeventeenthRefreshBatchIsRefusedUntilTheOthersIdleAnHour) {
  cmds::metadata_refresh_batches().set_clock(clock);
  for (int i = 0; i < 16; ++i)
    opened_.push_back(ok("begin_file_refresh_batch", {{"libraryId", "default"}}).get<std::uint64_t>());
  EXPECT_EQ(error("begin_file_refresh_batch", {{"libraryId", "default"}}), "Too many metadata refresh batches");
  // Ending one makes room at once.
  ok("end_file_refresh_batch", {{"batchId", opened_[0]}});
  opened_.push_back(ok("begin_file_refresh_batch", {{"libraryId", "default"}}).get<std::uint64_t>());
  EXPECT_EQ(error("begin_file_refresh_batch", {{"libraryId", "default"}}), "Too many metadata refresh batches");
  clock.advance(3600s);
  // After the full hour this open sweeps the 16 older batches, so the batch used below is the only
  // one left.
  opened_.push_back(ok("begin_file_refresh_batch", {{"libraryId", "default"}}).get<std::uint64_t>());
  auto ctx = cmds::use_refresh_batch(opened_.back(), "default");
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ((*ctx)->library_id, "default");
  // The batch is still open, so this refusal comes from the library comparison alone.
  EXPECT_EQ(cmds::use_refresh_batch(opened_.back(), "other").error(), "Library changed");
  // This batch was ended by command, yet the message is the same as for one that timed out: a
  // caller cannot tell the two apart.
  EXPECT_EQ(cmds::use_refresh_batch(opened_[0], "default").error(), "Metadata refresh batch expired");
}

TEST_F(BatchCommandsTest, TransfersFindTheirBatchUntilItEnds) {
  std::uint64_t id = ok("begin_file_transfer_batch").get<std::uint64_t>();
  opened_.push_back(id);
  auto ctx = cmds::use_transfer_batch(id);
  ASSERT_TRUE(ctx) << ctx.error();
  ok("end_file_transfer_batch", {{"batchId", id}});
  EXPECT_EQ(cmds::use_transfer_batch(id).error(), "File transfer batch has ended");
  // The transfer that held the context still has it.
  std::lock_guard lock((*ctx)->mutex);
  // Ending the batch removed it from the registry only; the shared pointer keeps its mutex and
  // cache valid for a transfer still under way.
  EXPECT_TRUE((*ctx)->cache.empty());
}

TEST_F(BatchCommandsTest, RefreshBatchesAreOnlyOpenedForTheCurrentLibrary) {
  // Measured first, because the shared registry need not be empty here. An equal count afterwards
  // shows that the refused call left no batch behind.
  std::size_t before = cmds::metadata_refresh_batches().open_count();
  EXPECT_EQ(error("begin_file_refresh_batch", {{"libraryId", "elsewhere"}}), "Library changed");
  EXPECT_EQ(cmds::metadata_refresh_batches().open_count(), before);
}

}  // namespace
}  // namespace vyx::marks_test
