// A fresh library in a private home with a photo folder, the command transport, and direct
// SQL on the library file for seeding rows and reading results.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::testing_albums {

namespace fs = std::filesystem;

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db::clear_pooled_connections();
    ::testing::internal::CaptureStdout();
    auto created = db::create_db();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << created.error();
    root_ = fs::path(home_.path()) / "photos";
    fs::create_directories(root_);
  }
  void TearDown() override { db::clear_pooled_connections(); }

  cmds::Answer call(const std::string& command, json::Value args = json::Value::object()) {
    return transport_.call(command, std::move(args));
  }
  sqlite::Connection connect() {
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    EXPECT_TRUE(c);
    // Tests that write beside a running job wait for its transaction like the program does.
    EXPECT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
    return std::move(*c);
  }
  template <class... A>
  void exec(const std::string& sql, const A&... args) {
    auto c = connect();
    auto done = sqlite::execute(c, sql, args...);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }
  template <class... A>
  std::int64_t scalar(const std::string& sql, const A&... args) {
    auto c = connect();
    auto v = sqlite::query_optional<std::optional<std::int64_t>>(c, sql, args...);
    return v && *v && **v ? ***v : -1;
  }
  std::int64_t add_album(const fs::path& dir, std::vector<std::string> excluded = {}) {
    auto a = call("add_album", {{"folderPath", dir.string()}, {"name", dir.filename().string()}, {"description", ""},
                                {"fileTypes", 7}, {"smallImageFilter", 0}, {"excludedFolders", excluded}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value()["id"].get<std::int64_t>() : 0;
  }

  testkit::TempHome home_;
  cmds::TestTransport transport_;
  fs::path root_;
};

}  // namespace vyx::testing_albums
