/*
 * Builds a small library on disk and in the database for the rename tests and puts it back to a
 * known start on demand. SetUp creates the database inside the test's own home, remembers its
 * path, the library id and the data folder, and then calls fresh_library(). The other helpers open
 * a short-lived connection of their own through connect(), so they see the committed rows and not
 * the state of some shared handle.
 */
#include "rename_env.hpp"

#include <algorithm>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::rename_test {

void RenameLibrary::SetUp() {
  // The pool is emptied at both ends of a test, so no pooled connection is carried from one test's
  // home into the next.
  db::clear_pooled_connections();
  ::testing::internal::CaptureStdout();
  auto created = db::create_db();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(created) << created.error();
  db_ = *db::current_db_path();
  library_ = *config::load_current_library_id();
  app_data_ = *config::app_data_dir();
  a_ = home_.path() / "lib/a";
  b_ = home_.path() / "lib/b";
  fresh_library();
}

void RenameLibrary::TearDown() { db::clear_pooled_connections(); }

// ASSERT macros cannot be used in a function that returns a value, so failures here are reported
// with EXPECT.
sqlite::Connection RenameLibrary::connect() {
  auto c = sqlite::Connection::open(db_, db::kOpenFlags);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
  return std::move(*c);
}

void RenameLibrary::fresh_library() {
  std::error_code ec;
  fs::remove_all(a_, ec);
  fs::remove_all(b_, ec);
  fs::create_directories(a_);
  fs::create_directories(b_);
  auto c = connect();
  // Rows go from the referencing tables to the referenced ones: thumbnails, files, folders,
  // albums. The inserts below then reuse the fixed ids 1 and 2, which file() relies on for its
  // folder.
  ASSERT_TRUE(c.exec("DELETE FROM athumbs; DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums"));
  ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (1, 'lib', ?1)", a_.string()));
  ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', ?1), (2, 1, 'b', ?2)",
                              a_.string(), b_.string()));
}

void RenameLibrary::file(const fs::path& p, std::int64_t seconds, std::optional<std::int64_t> row, const char* subtype,
                         std::optional<std::int64_t> partner, std::int64_t folder) {
  // The content starts with the original name, so a test can tell whose bytes ended up under a new
  // name. The padding varies with the time: 1'600'000'001 % 97 is 36, which gives 1036 x's.
  testkit::write_file(p, "bytes of " + p.filename().string() + std::string(1000 + seconds % 97, 'x'));
  testkit::set_mtime(p, seconds);
  if (!row) return;
  auto c = connect();
  // The "old-" prefix marks a name_pinyin that no rename has rewritten. The size column is 1
  // whatever the file's real length.
  ASSERT_TRUE(sqlite::execute(c,
                              "INSERT INTO afiles (id, folder_id, name, name_pinyin, size, media_subtype, "
                              "live_photo_video_id) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
                              *row, folder, p.filename().string(), "old-" + p.filename().string(),
                              subtype ? std::optional<std::string>(subtype) : std::nullopt, partner));
}

// A failed query and a missing row both come back as nullopt.
std::optional<std::string> RenameLibrary::row_name(std::int64_t id) {
  auto c = connect();
  auto v = sqlite::query_optional<std::string>(c, "SELECT name FROM afiles WHERE id = ?1", id);
  return v ? *v : std::nullopt;
}

std::optional<std::string> RenameLibrary::row_pinyin(std::int64_t id) {
  auto c = connect();
  auto v = sqlite::query_optional<std::optional<std::string>>(c, "SELECT name_pinyin FROM afiles WHERE id = ?1", id);
  return v && *v ? **v : std::nullopt;
}

void RenameLibrary::exec(const std::string& sql) {
  auto c = connect();
  auto s = c.exec(sql);
  ASSERT_TRUE(s) << s.error();
}

std::vector<std::string> RenameLibrary::names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the loop, so a folder that does not exist yields an empty list. The sort is by
  // byte, which puts capitals before small letters.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

fileops::FileOpRun RenameLibrary::run(platform::FileSteps steps) const {
  return fileops::FileOpRun{std::move(steps), {}, app_data_, library_};
}

}  // namespace vyx::rename_test
