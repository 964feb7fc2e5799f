/*
 * Drives the thumbnail cache commands through the dispatcher and compares their JSON answers with
 * what happened to real files under a test library. One test covers the clean-up, the other takes
 * a cache from counting through refused moves to a finished one. The steps of the second build on
 * each other: the same arguments are refused twice, then accepted once the pending work and the
 * claimed slot are gone. The pending list and the slot are reached through global functions, so
 * each must be released before the next step.
 */
#include <gtest/gtest.h>

#include "../t_cache_storage/thumb_fixture.hpp"
#include "t_cache_storage/cache_move.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_config/config_store.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::cmds {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ThumbnailCacheCommands : public cache::test::ThumbLibrary {};

TEST_F(ThumbnailCacheCommands, CleanUpAnswersItsTotals) {
  TestTransport t;
  auto none = t.call("clean_unused_thumbnail_cache", {{"libraryId", "default"}});
  EXPECT_EQ(none.json, R"({"filesRemoved":0,"bytesFreed":0})") << "no cache folder yet";
  auto old = root() / "default" / "3" / "old.jpg";
  cache::test::fs::create_directories(old.parent_path());
  // The text is 11 characters long (6 + 1 + 4), which is the bytesFreed expected below.
  testkit::write_file(old, "eleven byte");
  testkit::set_mtime(old, 1'000'000'000);
  // With no libraryId the clean-up still reaches the file under "default".
  auto one = t.call("clean_unused_thumbnail_cache", json::Value::object());
  EXPECT_EQ(one.json, R"({"filesRemoved":1,"bytesFreed":11})");
  // An ID with a slash is refused, and the error is a plain JSON string, unlike the objects with
  // code and message that a move answers.
  EXPECT_EQ(t.call("clean_unused_thumbnail_cache", {{"libraryId", "a/b"}}).json, "\"Invalid library ID\"");
}

TEST_F(ThumbnailCacheCommands, AMoveAnswersItsRecordsAndRefusesAsObjects) {
  TestTransport t;
  auto old = root() / "default" / "3" / "ab" / "abcd.jpg";
  cache::test::fs::create_directories(old.parent_path());
  testkit::write_file(old, "thumbnail");
  EXPECT_EQ(t.call("get_thumbnail_cache_migration_count").json, "1");

  auto chosen = home_.path() / "drive";
  cache::test::fs::create_directories(chosen);
  json::Value args = {{"newDir", chosen.string()}, {"operationId", "op-7"}, {"onProgress", "__CHANNEL__:5"}};
  // Refused while a thumbnail regeneration is pending, and while another move runs.
  cache::pending_thumbnail_regenerations().add("regen");
  EXPECT_EQ(t.call("change_thumbnail_cache_location", args).json,
            R"({"code":"OPERATION_FAILED","message":"Cannot change database storage while thumbnails are still being generated."})");
  cache::pending_thumbnail_regenerations().remove("regen");
  {
    // Holds the slot as a move named "first" would, until the end of this block. Without the block
    // the real move below would be refused too.
    auto running = cache::cache_operation_slot().claim("first");
    ASSERT_TRUE(running);
    EXPECT_EQ(t.call("change_thumbnail_cache_location", args).json,
              R"({"code":"OPERATION_FAILED","message":"A cache migration is already running."})");
    EXPECT_TRUE(t.call("cancel_thumbnail_cache_migration", {{"operationId", "first"}}).json == "true")
        << "the running move is still the first one";
    // A second cancel of the same operation answers false: only the first request counts.
    EXPECT_EQ(t.call("cancel_thumbnail_cache_migration", {{"operationId", "first"}}).json, "false");
  }

  // The same arguments as in the refused calls, so a refusal must leave nothing that blocks a
  // later try.
  auto moved = t.call("change_thumbnail_cache_location", args);
  ASSERT_TRUE(moved.ok) << moved.json;
  // The command answers the resolved path, so the expectation resolves links too, as the temporary
  // folder may lie behind one. The cache goes into a subfolder of the chosen folder, not straight
  // into it.
  auto target = cache::test::fs::canonical(chosen) / "vyx-thumbnail-cache";
  // The doubled braces are literal ones for fmt, and dump() quotes and escapes the path as JSON.
  EXPECT_EQ(moved.json, fmt::format(R"({{"path":{},"custom":true,"cleanupWarnings":[]}})",
                                    json::Value(target.string()).dump()));
  EXPECT_EQ(testkit::read_file(target / "default" / "3" / "ab" / "abcd.jpg"), "thumbnail");
  std::vector<std::string> messages;
  for (const auto& m : t.recorded().channel_messages()) messages.push_back(m.text);
  // A slow copy (a loaded machine) may add one "copying" report of the one file in between.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], R"({"phase":"counting","completed":0,"total":0})");
  EXPECT_EQ(messages[1], R"({"phase":"copying","completed":0,"total":1})");
  EXPECT_EQ(messages.back(), R"({"phase":"finishing","completed":1,"total":1})");
  // Only with exactly four messages is index 2 the extra report; with three, it is the "finishing"
  // one already checked as the last.
  if (messages.size() == 4) {
    EXPECT_EQ(messages[2], R"({"phase":"copying","completed":1,"total":1})");
  }
  EXPECT_LE(messages.size(), 4u);
  EXPECT_FALSE(cache::cache_operation_slot().busy()) << "the slot is free once the move answered";

  // Points the configuration at a folder that was never made. The count must then answer an error,
  // since 0 would look like an empty cache.
  ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
    c.thumbnail_cache_dir = (home_.path() / "unplugged").string();
    return ok();
  }));
  EXPECT_EQ(t.call("get_thumbnail_cache_migration_count").json,
            R"({"code":"SOURCE_UNAVAILABLE","message":"The custom thumbnail cache location is unavailable."})");
}

}  // namespace
}  // namespace vyx::cmds
