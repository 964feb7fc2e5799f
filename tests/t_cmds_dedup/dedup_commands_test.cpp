// The scan's three commands through the dispatcher: their refusals, the status they answer and
// the events a scan sends until it ends.
#include <gtest/gtest.h>

#include <thread>

#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite

namespace vyx::cmds {
namespace {

struct DedupCommands : ::testing::Test {
  db::test::DbEnv env;
  testkit::TempDir dir;
  TestTransport t;

  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(db::create_db());
    testing::internal::GetCapturedStdout();
    auto c = env.raw();
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (name, path) VALUES ('a', ?1)", dir.path().string()));
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (1, 'a', ?1)", dir.path().string()));
    int n = 0;
    for (const char* content : {"copy", "copy", "solo"}) {
      const std::string name = "f" + std::to_string(++n);
      testkit::write_file(dir / name, content);
      ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afiles (folder_id, name, size, modified_at) VALUES (1, ?1, 4, 5)", name));
    }
  }

  // Polls the status until the scan has ended.
  json::Value finished_status() {
    for (int i = 0; i < 2000; ++i) {
      auto a = t.call("dedup_get_scan_status");
      auto v = a.value();
      if (!v["isScanning"].get<bool>()) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return json::Value();
  }
};

TEST_F(DedupCommands, StatusStartsIdleAndAScanEndsFinishedWithItsEvents) {
  auto a = t.call("dedup_get_scan_status");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"state":"idle","processed":0,"total":0,"groups":0,"isScanning":false,"skipped":0})");
  // A cancel without a scan has no effect on the next one.
  EXPECT_EQ(t.call("dedup_cancel_scan").json, "null");
  a = t.call("dedup_start_scan", {{"groupRawPairs", false}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto status = finished_status();
  EXPECT_EQ(status["state"], "finished");
  EXPECT_EQ(status["groups"], 1);
  EXPECT_EQ(status["total"], 3);
  // The scan's thread sets its state before it sends the last event: on a loaded machine the
  // status can read finished while that event is still on its way.
  const std::string finished = R"({"state":"finished","processed":3,"total":3,"groups":1,"isScanning":false,"skipped":0})";
  auto events = t.recorded().events();
  for (int i = 0; i < 2000 && (events.empty() || events.back().text != finished); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    events = t.recorded().events();
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "dedup-scan-progress");
  EXPECT_EQ(events.back().text, finished);
}

TEST_F(DedupCommands, RefusalsAndScopes) {
  auto a = t.call("dedup_start_scan", {{"fileIds", json::Value::array({1})}, {"collectionId", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "File ID scope cannot be combined with query or collection scope.");
  // A keep rule without its date preference is an argument error.
  a = t.call("dedup_start_scan", {{"keepRules", {{"folderIds", json::Value::array()}, {"preferFormat", "ignore"}}}});
  EXPECT_FALSE(a.ok);
  // A collection without query parameters is accepted and ends in "error".
  testing::internal::CaptureStderr();
  a = t.call("dedup_start_scan", {{"collectionId", 1}});
  ASSERT_TRUE(a.ok) << a.json;
  auto status = finished_status();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status["state"], "error");
  // Listed files only: the two copies.
  a = t.call("dedup_start_scan", {{"fileIds", json::Value::array({1, 2})}, {"groupRawPairs", true}});
  ASSERT_TRUE(a.ok) << a.json;
  status = finished_status();
  EXPECT_EQ(status["state"], "finished");
  EXPECT_EQ(status["total"], 2);
  EXPECT_EQ(status["groups"], 1);
}

}  // namespace
}  // namespace vyx::cmds
