// The three commands as the interface calls them: their answers, their transfer batches (the
// shared directory index, an ended or expired batch, a failure emptying the index) and the
// file-operation queue's refusal after a library switch.
#include <gtest/gtest.h>

#include <future>

#include "core/clock.hpp"
#include "group_env.hpp"
#include "t_cmds/batches/file_batches.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::fileops {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Runs the move, move-out and copy commands through the test transport on GroupLibrary's temporary
// folders and database, so an answer can be compared with the files on disk and the rows.
class MoveCommands : public GroupLibrary {
 protected:
  // The batch registry is reached through a global function and keeps its clock beyond one test,
  // while a FakeClock declared in a test body is already destroyed here. Putting the system clock
  // back keeps later tests off it.
  void TearDown() override {
    cmds::file_transfer_batches().set_clock(system_clock());
    GroupLibrary::TearDown();
  }
  json::Value move_args(std::int64_t id, const fs::path& file, std::int64_t folder, const fs::path& dest,
                        std::optional<std::uint64_t> batch = std::nullopt, const char* policy = "keep") {
    // The path and the row id are passed separately, so the caller must keep them in step: id 1
    // with a/IMG_1.JPG, folder 2 with b.
    json::Value a{{"fileId", id},         {"filePath", file.string()},  {"newFolderId", folder},
                  {"newFolderPath", dest.string()}, {"conflictPolicy", policy}, {"groupRawPairs", false}};
    // The key is present even without a batch, holding null.
    a["batchId"] = batch ? json::Value(*batch) : json::Value(nullptr);
    return a;
  }
  // The caller ends the batch itself with end_file_transfer_batch; TearDown does not.
  std::uint64_t begin_batch() {
    auto a = transport_.call("begin_file_transfer_batch");
    EXPECT_TRUE(a.ok) << a.json;
    return a.value().get<std::uint64_t>();
  }
  // Captures and drops stderr during the command. Captures cannot be nested, so a test that
  // already holds one must use transport_ directly.
  cmds::Answer call(const std::string& command, json::Value args) {
    ::testing::internal::CaptureStderr();
    auto a = transport_.call(command, std::move(args));
    ::testing::internal::GetCapturedStderr();
    return a;
  }

  cmds::TestTransport transport_;
};

TEST_F(MoveCommands, EachCommandAnswersTheNewPath) {
  file(a_ / "IMG_1.JPG", 1, 1);
  file(a_ / "IMG_2.JPG", 2, 1);
  auto moved = call("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_));
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(moved.value(), (b_ / "IMG_1.JPG").string());
  json::Value out{{"fileId", 2},       {"filePath", (a_ / "IMG_2.JPG").string()}, {"newFolderPath", out_.string()},
                  {"conflictPolicy", ""}, {"groupRawPairs", true}};
  auto gone = call("move_file_outside_library", out);
  ASSERT_TRUE(gone.ok) << gone.json;
  EXPECT_EQ(gone.value(), (out_ / "IMG_2.JPG").string());
  // Source and destination folder are the same, so the name is already taken and the keep policy
  // yields IMG_2(1).JPG.
  json::Value copy{{"filePath", (out_ / "IMG_2.JPG").string()}, {"newFolderPath", out_.string()},
                   {"conflictPolicy", "keep"}, {"groupRawPairs", false}};
  auto copied = call("copy_file", copy);
  ASSERT_TRUE(copied.ok) << copied.json;
  EXPECT_EQ(copied.value(), (out_ / "IMG_2(1).JPG").string());
  EXPECT_EQ(place(1), "2/IMG_1.JPG");
  // Moving out removes the row, whereas the move within the library kept row 1 and changed its
  // folder to 2.
  EXPECT_EQ(place(2), "gone");
}

TEST_F(MoveCommands, AnEndedOrExpiredBatchMovesNothing) {
  FakeClock clock;
  cmds::file_transfer_batches().set_clock(clock);
  file(a_ / "IMG_1.JPG", 1, 1);
  const std::uint64_t ended = begin_batch();
  ASSERT_TRUE(transport_.call("end_file_transfer_batch", {{"batchId", ended}}).ok);
  const std::uint64_t expired = begin_batch();
  clock.advance(3600s);
  const std::uint64_t current = begin_batch();  // opening sweeps the idle one away
  // Both ids get the same refusal. As neither attempt moves the file, the same file and row still
  // serve for the current batch below.
  for (std::uint64_t id : {ended, expired}) {
    auto a = call("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_, id));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "File transfer batch has ended") << id;
    EXPECT_EQ(names(a_), Names{"IMG_1.JPG"});
  }
  EXPECT_TRUE(call("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_, current)).ok);
  transport_.call("end_file_transfer_batch", {{"batchId", current}});
}

TEST_F(MoveCommands, AFailingMoveEmptiesTheBatchIndexAndTheNextListsItsFoldersAgain) {
  for (int i = 1; i <= 3; ++i) file(a_ / fmt::format("IMG_{}.JPG", i), i, 1);
  file(a_ / "IMG_2.JPG.xmp");
  file(b_ / "IMG_2.JPG.xmp");  // a replace of IMG_2 is refused for it
  const std::uint64_t batch = begin_batch();
  // Tests compare differences from this starting value, because the listing counter may already
  // have counted earlier work.
  const auto start = dir_index_listings();
  ASSERT_TRUE(call("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_, batch)).ok);
  EXPECT_EQ(dir_index_listings() - start, 2u);  // a and b, once
  auto refused = call("move_file", move_args(2, a_ / "IMG_2.JPG", 2, b_, batch, "replace"));
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Destination XMP already exists: " + (b_ / "IMG_2.JPG.xmp").string());
  // Still 2: the refused move found both folders in the shared index. Its failure then empties
  // that index, so the third move lists a and b again, giving 2 + 2 = 4.
  EXPECT_EQ(dir_index_listings() - start, 2u);
  ASSERT_TRUE(call("move_file", move_args(3, a_ / "IMG_3.JPG", 2, b_, batch)).ok);
  EXPECT_EQ(dir_index_listings() - start, 4u);  // listed afresh after the failure
  transport_.call("end_file_transfer_batch", {{"batchId", batch}});
}

TEST_F(MoveCommands, FiveHundredMovesOfOneBatchListEachFolderOnce) {
  constexpr int kFiles = 500;
  {
    // One connection and one transaction insert all 500 rows, instead of a connection per file as
    // file() would use. The block closes the connection before the moves start.
    auto c = connect();
    ASSERT_TRUE(c.exec("BEGIN"));
    for (int i = 1; i <= kFiles; ++i) {
      const std::string name = fmt::format("IMG_{}.JPG", i);
      testkit::write_file(a_ / name, name);
      ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afiles (id, folder_id, name, size) VALUES (?1, 1, ?2, 1)", i, name));
    }
    ASSERT_TRUE(c.exec("COMMIT"));
  }
  const std::uint64_t batch = begin_batch();
  const auto start = dir_index_listings();
  ::testing::internal::CaptureStderr();
  for (int i = 1; i <= kFiles; ++i) {
    // Called on the transport directly because the stderr capture is held around the whole loop.
    auto a = transport_.call("move_file", move_args(i, a_ / fmt::format("IMG_{}.JPG", i), 2, b_, batch));
    ASSERT_TRUE(a.ok) << i << ": " << a.json;
  }
  ::testing::internal::GetCapturedStderr();
  // One listing each for a and b; listing both for every move would give 1000.
  EXPECT_EQ(dir_index_listings() - start, 2u);
  EXPECT_EQ(names(b_).size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM afiles WHERE folder_id = 2"), kFiles);
  transport_.call("end_file_transfer_batch", {{"batchId", batch}});
}

// On the program's queue: a call that arrived for one library and whose turn comes after a
// switch to another is refused, and moves and writes nothing.
TEST_F(MoveCommands, ALibrarySwitchBetweenArrivalAndStartIsRefused) {
  cmds::Services services = cmds::Services::process();
  // A queue of the test's own, shared by this local copy and the one the transport manages, so a
  // job posted here holds up the command.
  services.file_ops = std::make_shared<cmds::FileOpQueue>();
  transport_.states().manage(std::make_shared<cmds::Services>(services));
  file(a_ / "IMG_1.JPG", 1, 1);
  const std::string first = library_;
  auto second = config::add_library("Second", "2b9c6bde-9f0e-4c47-8f0b-2d5b1f4c0a11", system_clock());
  ASSERT_TRUE(second) << second.error();

  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // Occupies the queue until the gate opens, so the move below has arrived but cannot start.
  services.file_ops->post([gate] { gate.wait(); });
  // Must come before the switch, so that the call arrives under the first library. Waiting for its
  // answer here would hang, as the gate is still closed.
  auto pending = transport_.invoke("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_));
  {
    // The lock is released at the end of the block, before the queue is let go.
    std::unique_lock lock(config::library_lock());
    ASSERT_TRUE(config::make_library_current(second->id));
  }
  go.set_value();
  auto answer = pending.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Library changed");
  {
    std::unique_lock lock(config::library_lock());
    // The first library is made current again so that the repeated call at the end can succeed.
    ASSERT_TRUE(config::make_library_current(first));
  }
  EXPECT_EQ(names(a_), Names{"IMG_1.JPG"});
  EXPECT_EQ(names(b_), Names{});
  EXPECT_EQ(place(1), "1/IMG_1.JPG");
  EXPECT_FALSE(records_left());
  // The same call once the library is current again runs on the queue.
  auto moved = transport_.invoke("move_file", move_args(1, a_ / "IMG_1.JPG", 2, b_)).wait();
  EXPECT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(place(1), "2/IMG_1.JPG");
}

}  // namespace
}  // namespace vyx::fileops
