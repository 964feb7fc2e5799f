#include <gtest/gtest.h>

#include "../t_cache_storage/thumb_fixture.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::cmds {
namespace {

class ThumbnailCacheCommands : public cache::test::ThumbLibrary {};

TEST_F(ThumbnailCacheCommands, CleanUpAnswersItsTotals) {
  TestTransport t;
  auto none = t.call("clean_unused_thumbnail_cache", {{"libraryId", "default"}});
  EXPECT_EQ(none.json, R"({"filesRemoved":0,"bytesFreed":0})") << "no cache folder yet";
  auto old = root() / "default" / "3" / "old.jpg";
  cache::test::fs::create_directories(old.parent_path());
  testkit::write_file(old, "eleven byte");
  testkit::set_mtime(old, 1'000'000'000);
  auto one = t.call("clean_unused_thumbnail_cache", json::Value::object());
  EXPECT_EQ(one.json, R"({"filesRemoved":1,"bytesFreed":11})");
  EXPECT_EQ(t.call("clean_unused_thumbnail_cache", {{"libraryId", "a/b"}}).json, "\"Invalid library ID\"");
}

}  // namespace
}  // namespace vyx::cmds
