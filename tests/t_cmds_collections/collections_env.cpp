/*
 * Seeds two extra collections on top of the scripted library and gives tests a short way to run a
 * command and then look at the stored result. Commands go through the transport, and a wrong
 * outcome is recorded as a test failure, while stored values are read over a separate connection,
 * so a test can check the database apart from the answer.
 */
#include "collections_env.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "t_sqlite/pool.hpp"

namespace vyx::collections_test {

CollectionLibrary::CollectionLibrary() {
  // The ids fill the placeholders in order: seven for collection 2, then two for collection 3, so
  // g.jpg is passed twice.
  exec(fmt::format(
      "INSERT INTO acollections (id, name, sort_order, created_at, updated_at) VALUES (2, 'Window', 1, 0, 0),"
      " (3, 'Hidden', 2, 0, 0);"
      "INSERT INTO acollections_files (collection_id, file_id, added_at) VALUES"
      " (2, {}, 10), (2, {}, 10), (2, {}, 10), (2, {}, 10), (2, {}, 10), (2, {}, 10), (2, {}, 10),"
      " (3, {}, 10), (3, {}, 10)",
      id("a.jpg"), id("x-y.jpg"), id("c.mp4"), id("d.CR3"), id("e.heic"), id("f.mov"), id("g.jpg"), id("g.jpg"),
      id("h.jpg")));
}

std::int64_t CollectionLibrary::scalar(const std::string& sql) const {
  // Each call opens its own read-only connection, so a check cannot change the library it
  // inspects.
  auto c = sqlite::Connection::open(db_path(), SQLITE_OPEN_READONLY);
  if (!c) throw std::runtime_error(c.error().text);
  auto v = sqlite::query_value<std::int64_t>(*c, sql);
  if (!v) throw std::runtime_error(v.error() + " in " + sql);
  return *v;
}

Value CollectionLibrary::names_of(const Value& ids) const {
  Value out = Value::array();
  for (const Value& id : ids) out.push_back(name_of(id.get<std::int64_t>()));
  return out;
}

Value CollectionsTest::ok(const std::string& command, Value args) {
  cmds::Answer a = transport.call(command, std::move(args));
  EXPECT_TRUE(a.ok) << command << ": " << a.json;
  return a.ok ? a.value() : Value();
}

std::string CollectionsTest::error(const std::string& command, Value args) {
  cmds::Answer a = transport.call(command, std::move(args));
  EXPECT_FALSE(a.ok) << command << " answered " << a.json;
  return a.ok ? std::string() : a.error();
}

std::int64_t CollectionsTest::updated_at(std::int64_t collection) const {
  return lib.scalar(fmt::format("SELECT updated_at FROM acollections WHERE id = {}", collection));
}

Value CollectionsTest::ids(const Names& names) const {
  Value out = Value::array();
  for (const std::string& n : names) out.push_back(lib.id(n));
  return out;
}

Value CollectionsTest::params(const db::QueryParams& p) { return json::parse_value(json::dump_value(json::write(p))); }

}  // namespace vyx::collections_test
