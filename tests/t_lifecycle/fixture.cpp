/*
 * Gives each lifecycle test a fresh start although the database configuration source, the
 * connection pool and the thumbnail root outlive a single test. SetUp installs the default source
 * and clears the other two before reading the configuration; TearDown clears them again and then
 * puts the earlier source back. The helpers work either through the commands or directly on
 * database files, so a test can check a command's effect independently.
 */
#include "fixture.hpp"

#include <fmt/format.h>

#include "t_cache_storage/cache_location.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/storage_move.hpp"

namespace vyx::lifecycle::test {

void LifecycleTest::SetUp() {
  previous_ = db::set_db_config_source(db::default_db_config_source());
  cache::forget_thumbnail_root();
  db::clear_pooled_connections();
  ASSERT_TRUE(config::read_app_config());  // the default configuration, and its id cached
  // The commands find the very scope object that tests later query through scope_.
  transport_.states().manage(scope_);
}

void LifecycleTest::TearDown() {
  db::clear_pooled_connections();
  cache::forget_thumbnail_root();
  db::set_db_config_source(std::move(previous_));
}

std::string LifecycleTest::add_library(const std::string& name) {
  auto a = call("add_library", {{"name", name}});
  EXPECT_TRUE(a.ok) << a.json;
  return a.value()["id"].get<std::string>();
}

std::string LifecycleTest::current_library_id() { return config::read_app_config()->current_library_id; }

void LifecycleTest::exec(const fs::path& db, const std::string& sql) {
  auto c = sqlite::Connection::open(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A failed ASSERT leaves this helper alone; the calling test carries on with its next statement.
  ASSERT_TRUE(c) << c.error().text;
  ASSERT_TRUE(c->exec(sql)) << sql;
}

// Answers -1 when opening, preparing or reading fails, which keeps a missing table apart from an
// empty one. Opening read-only also means that counting creates no file.
std::int64_t LifecycleTest::count_rows(const fs::path& db, const std::string& table) {
  auto c = sqlite::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  if (!c) return -1;
  auto st = c->prepare(fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!st || !st->step().value_or(false)) return -1;
  return st->row().get<std::int64_t>(0).value_or(-1);
}

void LifecycleTest::seed_current_library(int files, const std::string& album_path) {
  ASSERT_TRUE(db::create_db());
  auto path = db::current_db_path();
  ASSERT_TRUE(path);
  std::string sql = fmt::format(
      "INSERT INTO albums (id, name, path) VALUES (1, 'Album', '{0}');"
      "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'Album', '{0}');",
      album_path);
  // Sizes grow by 100 per file, so three files are 100 + 200 + 300 = 600 bytes in total.
  for (int i = 0; i < files; ++i)
    sql += fmt::format("INSERT INTO afiles (folder_id, name, size, file_type) VALUES (1, 'f{}.jpg', {}, 1);", i,
                       100 * (i + 1));
  exec(*path, sql);
}

}  // namespace vyx::lifecycle::test
