/*
 * Builds a newly filled library for each command test and offers two ways into it: commands
 * through the transport, and plain SQL on the same database file. The SQL helpers need the library
 * that SetUp creates. They open a connection of their own for each call, so they see what a
 * command has committed and nothing it left pending.
 */
#include "marks_env.hpp"

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::marks_test {

namespace {

sqlite::Connection open_library() {
  auto path = db::current_db_path();
  EXPECT_TRUE(path) << path.error();
  auto c = sqlite::Connection::open(*path, db::kOpenFlags);
  EXPECT_TRUE(c) << c.error().text;
  (void)c->exec("PRAGMA foreign_keys = ON");
  return std::move(*c);
}

}  // namespace

template <class T>
std::optional<T> LibraryTest::scalar(const std::string& sql) {
  sqlite::Connection c = open_library();
  // The nested optional keeps two cases apart until the return: *v is empty when no row came back,
  // **v when the row held NULL.
  auto v = sqlite::query_optional<std::optional<T>>(c, sql);
  EXPECT_TRUE(v) << v.error();
  if (!v || !*v) return std::nullopt;
  return **v;
}

void LibraryTest::SetUp() {
  db::clear_pooled_connections();
  // Whatever create_db prints is captured and dropped to keep test output readable.
  testing::internal::CaptureStdout();
  auto created = db::create_db();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(created) << created.error();
  exec(testkit::read_file(testkit::source_path("tests/fixtures/t_sqlite/library.sql")));
}

void LibraryTest::TearDown() { db::clear_pooled_connections(); }

json::Value LibraryTest::ok(const std::string& command, json::Value args) {
  cmds::Answer a = call(command, std::move(args));
  EXPECT_TRUE(a.ok) << command << ": " << a.json;
  // A failed expectation does not stop the test, so callers go on with a null value.
  return a.ok ? a.value() : json::Value();
}

std::string LibraryTest::error(const std::string& command, json::Value args) {
  cmds::Answer a = call(command, std::move(args));
  EXPECT_FALSE(a.ok) << command << " answered " << a.json;
  return a.ok ? std::string() : a.error();
}

void LibraryTest::exec(const std::string& sql) {
  sqlite::Connection c = open_library();
  auto s = c.exec(sql);
  ASSERT_TRUE(s) << s.error();
}

std::optional<std::int64_t> LibraryTest::int_value(const std::string& sql) { return scalar<std::int64_t>(sql); }

std::optional<std::string> LibraryTest::text_value(const std::string& sql) { return scalar<std::string>(sql); }

std::int64_t LibraryTest::dirty_bits(std::int64_t file_id) {
  return int_value("SELECT dirty FROM axmp_imports WHERE file_id = " + std::to_string(file_id)).value_or(0);
}

}  // namespace vyx::marks_test
