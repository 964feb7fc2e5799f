// A private home with the program's configuration, the database paths read from it, and the
// command transport with an asset scope of its own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/asset_scope.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/db_paths.hpp"
#include "testkit.hpp"

namespace vyx::lifecycle::test {

namespace fs = std::filesystem;

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path app_dir() const { return home_.data_home() / "com.vorenta.vyx"; }
  fs::path libraries_dir() const { return app_dir() / "libraries"; }

  cmds::Answer call(const std::string& command, json::Value args = json::Value::object()) {
    return transport_.call(command, std::move(args));
  }
  // Adds a library through the command and answers its id.
  std::string add_library(const std::string& name);
  std::string current_library_id();
  // Runs SQL on a database file over a connection of its own.
  void exec(const fs::path& db, const std::string& sql);
  std::int64_t count_rows(const fs::path& db, const std::string& table);
  // Creates the current library's database with `files` file rows in one album at `album_path`.
  void seed_current_library(int files, const std::string& album_path = "/nonexistent/album");

  testkit::TempHome home_;
  cmds::TestTransport transport_;
  std::shared_ptr<framework::AssetScope> scope_ = std::make_shared<framework::AssetScope>();

 private:
  db::DbConfigSource previous_;
};

}  // namespace vyx::lifecycle::test
