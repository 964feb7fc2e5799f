// The nine similar-image commands through the dispatcher, as the interface calls them: the scan's
// start, status, events and refusals, and the review of its stored groups under a scope key.
#include <gtest/gtest.h>

#include <shared_mutex>
#include <thread>

#include "copy_library.hpp"
#include "t_ai/embeddings/blob.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::dedup {
namespace {

using namespace std::chrono_literals;

class SimilarCommands : public test::CopyLibrary {
 protected:
  // An image file with an embedding close to direction `d`.
  std::int64_t image(const std::string& name, int d, float tilt, const char* subtype = nullptr,
                     std::optional<std::int64_t> partner = std::nullopt) {
    const auto id = copy(name, "bytes of " + name, subtype, partner);
    std::vector<float> v(8, 0.0f);
    v[d] = 1.0f;
    v[(d + 1) % 8] = tilt;
    embed(id, ai::embedding_to_blob(v));
    return id;
  }
  void embed(std::int64_t id, const std::vector<std::uint8_t>& blob) {
    auto c = connect();
    ASSERT_TRUE(sqlite::execute(c, "UPDATE afiles SET embeds = ?1 WHERE id = ?2", sqlite::Blob(blob), id));
  }
  // Every file of the library, as a view's query sends it.
  static json::Value all() { return json::Value::parse(json::dump(db::QueryParams{})); }
  json::Value scope() { return json::Value{{"params", all()}, {"groupRawPairs", false}}; }
  // Starts a scan of every file under `key` and waits for its end; answers the last status.
  json::Value scan(const std::string& key, json::Value extra = json::Value::object()) {
    json::Value args{{"scopeKey", key}, {"sourceVersion", 3}, {"similarityThreshold", 0.9},
                     {"params", all()}, {"groupRawPairs", false}};
    for (const auto& [k, v] : extra.items()) args[k] = v;
    auto a = t.call("similar_start_scan", args);
    EXPECT_TRUE(a.ok) << a.json;
    return until_ended();
  }
  json::Value until_ended() {
    for (int i = 0; i < 2000; ++i) {
      auto v = t.call("similar_get_scan_status").value();
      if (!v["isScanning"].get<bool>()) return v;
      std::this_thread::sleep_for(5ms);
    }
    return json::Value();
  }
  json::Value list(const std::string& key, std::int64_t limit = 100, std::int64_t offset = 0) {
    auto a = t.call("similar_list_groups", {{"scopeKey", key}, {"limit", limit}, {"offset", offset}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.value();
  }
  json::Value group(std::int64_t id, const std::string& key) {
    auto a = t.call("similar_get_group", {{"groupId", id}, {"scopeKey", key}, {"groupRawPairs", false}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.value();
  }

  cmds::TestTransport t;
};

TEST_F(SimilarCommands, AScanEndsFinishedWithItsEventsAndStatusShape) {
  auto a = t.call("similar_get_scan_status");
  EXPECT_EQ(a.json, R"({"state":"idle","phase":"idle","scopeKey":"","current":0,"total":0,"groups":0,"isScanning":false})");
  // A cancel with no scan running answers null and leaves the next start alone.
  EXPECT_EQ(t.call("similar_cancel_scan").json, "null");
  image("a.jpg", 0, 0.01f);
  image("b.jpg", 0, 0.02f);
  image("c.jpg", 3, 0.0f);
  EXPECT_EQ(scan("folder:1")["state"], "finished");
  EXPECT_EQ(t.call("similar_get_scan_status").json,
            R"({"state":"finished","phase":"building_sets","scopeKey":"folder:1","current":3,"total":3,"groups":1,"isScanning":false})");
  const std::string finished = t.call("similar_get_scan_status").json;
  auto events = t.recorded().events();
  for (int i = 0; i < 400 && (events.empty() || events.back().text != finished); ++i) {
    std::this_thread::sleep_for(5ms);
    events = t.recorded().events();
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "similar-scan-progress");
  EXPECT_EQ(events.front().text,
            R"({"state":"running","phase":"preparing","scopeKey":"folder:1","current":0,"total":3,"groups":0,"isScanning":true})");
  EXPECT_EQ(t.call("similar_has_scan", {{"scopeKey", "folder:1"}}).json, "true");
  EXPECT_EQ(t.call("similar_has_scan", {{"scopeKey", "folder:2"}}).json, "false");
  // A scan of another scope replaces it.
  scan("folder:2");
  EXPECT_EQ(t.call("similar_has_scan", {{"scopeKey", "folder:1"}}).json, "false");
  EXPECT_EQ(list("folder:1")["total"], 0);
}

TEST_F(SimilarCommands, ScopeRefusalsAndTheEligibleCount) {
  struct Case {
    const char* name;
    json::Value args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"file ids with params", {{"fileIds", json::Value::array({1})}, {"params", all()}, {"groupRawPairs", false}},
       "File ID scope cannot be combined with query or collection scope."},
      {"no scope", {{"groupRawPairs", false}}, "Query required"},
      {"a collection without params", {{"collectionId", 1}, {"groupRawPairs", false}},
       "Collection dedup query parameters are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = t.call("similar_get_eligible_count", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error);
  }
  // The start does not look at the scope: the scan ends in "error".
  testing::internal::CaptureStderr();
  auto a = t.call("similar_start_scan", {{"scopeKey", "c"}, {"sourceVersion", 1}, {"similarityThreshold", 0.9},
                                        {"collectionId", 1}, {"groupRawPairs", false}});
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(until_ended()["state"], "error");
  testing::internal::GetCapturedStderr();

  image("a.jpg", 0, 0.0f);
  image("b.jpg", 1, 0.0f);
  const auto d1 = image("d1.jpg", 2, 0.0f), d2 = image("d2.jpg", 2, 0.0f);
  sql("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('h', 1, 2, 2, 1)");
  sql("INSERT INTO duplicate_group_items (group_id, file_id, is_keep) VALUES (1, " + std::to_string(d1) + ", 1), (1, " +
      std::to_string(d2) + ", 0)");
  const auto video = image("v.mp4", 4, 0.0f);
  sql("UPDATE afiles SET file_type = 2 WHERE id = " + std::to_string(video));
  const auto odd = image("odd.jpg", 5, 0.0f);
  embed(odd, {1, 2, 3, 4, 5});
  const auto other_length = image("short.jpg", 6, 0.0f);
  embed(other_length, ai::embedding_to_blob(std::vector<float>{1, 2}));
  EXPECT_EQ(t.call("similar_get_eligible_count", scope()).json, "2");
}

TEST_F(SimilarCommands, ReviewPagesKeepsAndScopes) {
  // Three groups of two, taken on different days.
  std::vector<std::int64_t> ids;
  for (int g = 0; g < 3; ++g)
    for (int k = 0; k < 2; ++k) {
      ids.push_back(image("g" + std::to_string(g) + "_" + std::to_string(k) + ".jpg", g * 2, 0.01f * static_cast<float>(k + 1)));
      sql("UPDATE afiles SET taken_date = " + std::to_string(1000 * (g + 1)) + " WHERE id = " + std::to_string(ids.back()));
    }
  ASSERT_EQ(scan("k")["groups"], 3);
  auto page = list("k");
  ASSERT_EQ(page["total"], 3);
  ASSERT_EQ(page["items"].size(), 3u);
  // Newest first: the group of g2.
  const auto newest = page["items"][0]["id"].get<std::int64_t>();
  EXPECT_EQ(page["items"][0]["file_count"], 2);
  EXPECT_EQ(page["items"][0]["representative"]["taken_date"], 3000);
  EXPECT_EQ(t.call("similar_list_groups", {{"scopeKey", "k"}, {"limit", 1}, {"offset", 0}}).json.rfind(R"({"items":[{"file_count":2,"id":)", 0), 0u);
  // Limit 0 or negative: one group; a negative offset: the first.
  for (std::int64_t limit : {0, -4}) EXPECT_EQ(list("k", limit)["items"].size(), 1u);
  EXPECT_EQ(list("k", 1, -5)["items"][0]["id"], newest);

  auto members = group(newest, "k");
  ASSERT_EQ(members["items"].size(), 2u);
  EXPECT_EQ(members["id"], newest);
  EXPECT_EQ(members["items"][0]["is_keep"], 1);
  EXPECT_FALSE(members["items"][0]["can_delete"].get<bool>());
  EXPECT_TRUE(members["items"][1]["can_delete"].get<bool>());
  EXPECT_EQ(t.call("similar_get_group", {{"groupId", newest}, {"scopeKey", "k"}, {"groupRawPairs", false}})
                .json.rfind(R"({"id":)" + std::to_string(newest) + R"(,"items":[{"can_delete":false,"file":{)", 0),
            0u);
  // The other member becomes the keep: first, kept, not deletable, and the representative.
  const auto other = members["items"][1]["file_id"].get<std::int64_t>();
  EXPECT_EQ(t.call("similar_set_keep", {{"groupId", newest}, {"fileId", other}, {"scopeKey", "k"}}).json, "null");
  members = group(newest, "k");
  EXPECT_EQ(members["items"][0]["file_id"], other);
  EXPECT_EQ(members["items"][0]["is_keep"], 1);
  EXPECT_FALSE(members["items"][0]["can_delete"].get<bool>());
  EXPECT_EQ(members["items"][1]["is_keep"], 0);
  EXPECT_EQ(list("k")["items"][0]["representative"]["id"], other);

  // Another scope key sees nothing.
  auto a = t.call("similar_get_group", {{"groupId", newest}, {"scopeKey", "x"}, {"groupRawPairs", false}});
  EXPECT_EQ(a.error(), "Similar group is not available in this scope.");
  a = t.call("similar_set_keep", {{"groupId", newest}, {"fileId", other}, {"scopeKey", "x"}});
  EXPECT_EQ(a.error(), "Similar item is not available in this scope.");
  a = t.call("similar_set_keep", {{"groupId", newest}, {"fileId", ids[0]}, {"scopeKey", "k"}});
  EXPECT_EQ(a.error(), "Similar item is not available in this scope.");

  // A group down to one member is neither listed nor counted.
  auto overview = t.call("similar_get_overview", {{"scopeKey", "k"}, {"groupRawPairs", false}}).value();
  EXPECT_EQ(overview["total_files"], 6);
  const auto size_before = overview["total_size"].get<std::int64_t>();
  sql("PRAGMA foreign_keys = ON; DELETE FROM afiles WHERE id = " + std::to_string(ids[0]));
  page = list("k");
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["items"].size(), 2u);
  overview = t.call("similar_get_overview", {{"scopeKey", "k"}, {"groupRawPairs", false}}).value();
  EXPECT_EQ(overview["total_files"], 4);
  EXPECT_LT(overview["total_size"].get<std::int64_t>(), size_before);
}

TEST_F(SimilarCommands, ALivePhotoStillWithoutAKeptCopyCannotBeDeleted) {
  const auto video = copy("live.mov", "video bytes");
  const auto still = image("live.heic", 0, 0.02f, "live_photo", video);
  const auto plain = image("plain.jpg", 0, 0.01f);
  ASSERT_EQ(scan("k")["groups"], 1);
  const auto id = list("k")["items"][0]["id"].get<std::int64_t>();
  // Whichever is kept, the still may not go: no identical copy of its pair is kept.
  for (auto keep : {plain, still}) {
    ASSERT_TRUE(t.call("similar_set_keep", {{"groupId", id}, {"fileId", keep}, {"scopeKey", "k"}}).ok);
    // Held in a name: a loop over a member of the temporary would outlive the answer it reads.
    const auto answer = group(id, "k");
    for (const auto& it : answer["items"]) {
      if (it["file_id"] == still) EXPECT_FALSE(it["can_delete"].get<bool>());
      if (it["file_id"] == plain) EXPECT_EQ(it["can_delete"].get<bool>(), keep == still);
    }
  }
}

TEST_F(SimilarCommands, ASecondStartIsRefusedWhileAScanRuns) {
  image("a.jpg", 0, 0.0f);
  image("b.jpg", 0, 0.01f);
  {
    // The scan waits for the library lock at its first step.
    std::unique_lock hold(config::library_lock());
    auto a = t.call("similar_start_scan", {{"scopeKey", "one"}, {"sourceVersion", 1}, {"similarityThreshold", 0.9},
                                          {"params", all()}, {"groupRawPairs", false}});
    ASSERT_TRUE(a.ok) << a.json;
    a = t.call("similar_start_scan", {{"scopeKey", "two"}, {"sourceVersion", 1}, {"similarityThreshold", 0.9},
                                     {"params", all()}, {"groupRawPairs", false}});
    EXPECT_EQ(a.error(), "A similar-photo analysis is already running.");
    EXPECT_EQ(t.call("similar_get_scan_status").value()["scopeKey"], "one");
  }
  EXPECT_EQ(until_ended()["state"], "finished");
  // A missing threshold is an argument error.
  EXPECT_FALSE(t.call("similar_start_scan", {{"scopeKey", "k"}, {"sourceVersion", 1}, {"groupRawPairs", false}}).ok);
}

}  // namespace
}  // namespace vyx::dedup
