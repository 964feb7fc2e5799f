// A library for the command tests: a private home, the default library created at the current
// schema and filled with the scripted fixture library (tests/fixtures/t_sqlite/library.sql), and
// a transport that calls the program's command bodies.
//
// Fixture facts the tests lean on: file 1 is a Live Photo still whose video is file 2 (folder
// 2), files 3 (RAW) and 4 (JPEG) are a pair in folder 3, file 5 lies in the excluded folder
// "Private"; tags Travel(1) > Europe(2) > Paris(3) and Family(4), with links 1-Paris, 4-Europe
// and 7-Family; thumbnail rows for files 1, 3 and 9.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::marks_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  cmds::Answer call(const std::string& command, json::Value args = json::Value::object()) {
    return transport_.call(command, std::move(args));
  }
  // Asserts success and answers the result value.
  json::Value ok(const std::string& command, json::Value args = json::Value::object());
  // Asserts failure and answers the message.
  std::string error(const std::string& command, json::Value args = json::Value::object());

  // Direct reads and writes on the library file, outside the pool.
  void exec(const std::string& sql);
  std::optional<std::int64_t> int_value(const std::string& sql);
  std::optional<std::string> text_value(const std::string& sql);
  std::int64_t dirty_bits(std::int64_t file_id);
  // The first column of the first row; none for no row or NULL.
  template <class T>
  std::optional<T> scalar(const std::string& sql);

  testkit::TempHome home_;
  cmds::TestTransport transport_;
};

}  // namespace vyx::marks_test
