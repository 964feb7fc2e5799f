/*
 * Reads the SQL scripts and runs the library script on a database prepared by create_db. The
 * pooled connection used for it is released on return, so tests can open their own straight
 * afterwards.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db::test {

std::string fixture_sql(const std::string& name) {
  std::string path = testkit::source_path("tests/fixtures/t_sqlite/" + name).string();
  // Names the full path in the failure before the read is tried.
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return testkit::read_file(path);
}

void load_fixture_library() {
  testing::internal::CaptureStdout();
  auto r = create_db();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  auto c = open_pooled_connection();
  ASSERT_TRUE(c) << c.error();
  auto s = c->connection_mut().exec(fixture_sql("library.sql"));
  ASSERT_TRUE(s) << s.error();
}

}  // namespace vyx::db::test
