// The review and delete commands as the interface calls them: their answers' keys and order,
// the listing and the deletion on the file-operation queue, and a library switch that waits for
// a deletion running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "copy_library.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "core/clock.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::dedup {
namespace {

using namespace std::chrono_literals;

// Runs the commands through a transport whose services use this fixture's own queue and file
// steps. A test can therefore hold the queue back with work of its own, or slow the deletion's
// file steps down, and see what the commands do meanwhile.
class ReviewCommands : public test::CopyLibrary {
 protected:
  void SetUp() override {
    CopyLibrary::SetUp();
    cmds::Services services = cmds::Services::process();
    services.file_ops = queue_;
    // The hook runs ahead of a file step: it reports that file work has begun, then sleeps for
    // `slow_ms_`, which is nothing until a test raises it. Returning 0 lets the step go ahead.
    services.file_steps = std::make_shared<platform::FileSteps>(platform::FaultPlan{
        .before = [this](platform::FsStep, const fs::path&) {
          entered_ = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms_.load()));
          return 0;
        },
        .after = {}, .before_publish = {}});
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  // Without a token the key is left out altogether rather than sent as null. The outer object is
  // needed because the command takes its arguments under "request".
  json::Value request(bool preview, std::optional<std::string> token = std::nullopt) {
    json::Value r{{"deleteAll", true}, {"permanently", false}, {"groupRawPairs", false}, {"preview", preview}};
    if (token) r["planToken"] = *token;
    return json::Value{{"request", r}};
  }

  std::shared_ptr<cmds::FileOpQueue> queue_ = std::make_shared<cmds::FileOpQueue>();
  // Both are atomic because the hook uses them on the thread doing the deletion while the test's
  // thread polls one and sets the other. Nothing sets `entered_` back to false, so a test can wait
  // for it only once.
  std::atomic<bool> entered_{false};
  std::atomic<int> slow_ms_{0};
  cmds::TestTransport transport_;
};

TEST_F(ReviewCommands, AnswerInTheirRecordsShapes) {
  const auto a = copy("a.jpg", "copy"), b = copy("b.jpg", "copy");
  scan();
  const auto group = group_of(a);

  // The listing waits behind the queue's work while the window's other calls are answered.
  std::promise<void> release;
  // Shared because the lambda captures the future by copy, which a plain std::future does not
  // allow.
  auto gate = release.get_future().share();
  queue_->post([gate] { gate.wait(); });
  auto listing = transport_.invoke("dedup_list_groups", json::Value{{"page", 0}, {"pageSize", 0}, {"sortBy", "size_desc"},
                                                                     {"filter", "all"}, {"groupRawPairs", false}});
  // This must be answered with the queue still blocked: if it went through the queue too, the test
  // would hang here, as the release comes only afterwards.
  EXPECT_TRUE(transport_.call("dedup_get_group_items", {{"groupId", group}, {"groupRawPairs", false}}).ok);
  EXPECT_FALSE(listing.answered());
  release.set_value();
  auto listed = listing.wait();
  ASSERT_TRUE(listed.ok) << listed.json;
  // Parsed into the ordered type so that the keys are compared in the order they were sent.
  const auto groups = json::Ordered::parse(listed.json);
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : groups[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "hash", "file_size", "file_count", "total_size", "reviewed",
                                            "updated_at", "items"}));
  keys.clear();
  for (const auto& [k, v] : groups[0]["items"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"group_id", "file_id", "is_keep", "is_selected", "score", "can_set_keep",
                                            "can_delete", "is_live_photo_companion", "raw_pair_primary_id", "file"}));
  EXPECT_EQ(groups[0]["items"][1]["file"]["id"], b);

  // The flag of the keep may be left out.
  EXPECT_EQ(transport_.call("dedup_set_keep", {{"groupId", group}, {"fileId", b}}).json, "null");
  // A file outside the group is refused and the keep stays where the call before put it.
  EXPECT_EQ(transport_.call("dedup_set_keep", {{"groupId", group}, {"fileId", 99}}).error(), "Item not found in group");
  EXPECT_EQ(keep_of(group), b);
  auto overview = transport_.invoke("dedup_get_overview", {{"libraryId", library()}, {"groupRawPairs", false}}).wait();
  // Of the group's two files only the one not kept counts: one file, the 4 bytes of "copy".
  EXPECT_EQ(overview.json, R"({"total_groups":1,"total_files":1,"total_reclaimable_bytes":4,"pair_match_ids":[]})");
  EXPECT_EQ(transport_.invoke("dedup_get_overview", {{"libraryId", "another"}, {"groupRawPairs", false}}).wait().error(),
            "Library changed");

  auto preview = transport_.invoke("dedup_delete", request(true)).wait();
  ASSERT_TRUE(preview.ok) << preview.json;
  auto p = json::parse_value(preview.json);
  EXPECT_EQ(p["failedCount"], 0);
  // The keep has moved to b, so the plan now holds a.
  EXPECT_EQ(p["preview"]["previewFileIds"], json::Value::array({a}));
  // The refusal leaves the plan as it was, so the preview's token is still accepted next.
  EXPECT_EQ(transport_.invoke("dedup_delete", request(false, "0")).wait().error(), kPlanChanged);
  auto done = transport_.invoke("dedup_delete", request(false, p["preview"]["token"].get<std::string>())).wait();
  // With "deleteAll" the ids stay out of the answer and only the count tells what went.
  EXPECT_EQ(done.json, R"({"deletedFileIds":[],"affectedFolderPaths":[")" + dir().string() +
                           R"("],"deletedCount":1,"failedCount":0,"errors":[],"trashFailedFileIds":[],"preview":null})");
  EXPECT_FALSE(trashed(dir() / "a.jpg").empty());
  EXPECT_TRUE(fs::exists(dir() / "b.jpg"));
}

// The other library holds rows of the same ids (its database a copy of this one's): the switch
// to it waits for the deletion, and the deletion changes this library's rows only.
TEST_F(ReviewCommands, ALibrarySwitchWaitsForTheDeletion) {
  const auto a = copy("a.jpg", "copy"), b = copy("b.jpg", "copy");
  scan();
  auto other = config::add_library("Other", "7d1e0c52-3a4b-4f6e-9c1d-5b2a8e4f0c33", system_clock());
  ASSERT_TRUE(other) << other.error();
  auto other_db = db::db_path_for_library(other->id);
  ASSERT_TRUE(other_db) << other_db.error();
  {
    // A consistent copy of the whole database, whatever its journal holds.
    auto c = connect();
    // Taken after the scan and before the deletion, so the copy holds both file rows and their
    // group.
    ASSERT_TRUE(c.exec("VACUUM INTO '" + *other_db + "'"));  // test paths hold no quote
  }
  const std::string first = library();

  auto preview = transport_.invoke("dedup_delete", request(true)).wait();
  const auto token = json::parse_value(preview.json)["preview"]["token"].get<std::string>();
  // Raised only once the preview is done. Each file step of the deletion now takes at least 300
  // ms, which leaves time to ask for the lock while it runs.
  slow_ms_ = 300;
  // Waiting for the first file step makes sure the deletion is under way; otherwise the switch
  // could take the lock before it had begun.
  auto deleting = transport_.invoke("dedup_delete", request(false, token));
  while (!entered_) std::this_thread::sleep_for(1ms);
  {
    // What a switch does: the library exclusively, then the registry.
    std::unique_lock switching(config::library_lock());
    // Reaching this line means the exclusive lock was granted, so the answer must already be
    // there.
    EXPECT_TRUE(deleting.answered()) << "the switch came in while the deletion ran";
    ASSERT_TRUE(config::make_library_current(other->id));
  }
  auto done = deleting.wait();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_TRUE(row(a));  // the kept copy
  EXPECT_FALSE(row(b));
  {
    auto c = sqlite::Connection::open(*other_db, db::kOpenFlags);
    ASSERT_TRUE(c);
    // The ids are the same in both databases, so a deletion that wrote to the wrong one would show
    // here as a missing row.
    for (const auto id : {a, b}) {
      auto n = sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM afiles WHERE id = ?1", id);
      EXPECT_EQ(n.value_or(-1), 1) << "the other library's row " << id;
    }
    auto items = sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM duplicate_group_items");
    EXPECT_EQ(items.value_or(-1), 2) << "the other library's group";
  }
  {
    // Makes the first library current again before the fixture is torn down, under the same
    // exclusive lock.
    std::unique_lock switching(config::library_lock());
    ASSERT_TRUE(config::make_library_current(first));
  }
}

}  // namespace
}  // namespace vyx::dedup
