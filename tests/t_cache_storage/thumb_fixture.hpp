// A fresh default library in a private home, with albums and files seeded straight into its
// database, for the thumbnail store and generation tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "t_cache_storage/cache_location.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::cache::test {

namespace fs = std::filesystem;

// Bytes of a tiny but complete JPEG-looking file (SOI ... EOI) and a PNG signature.
inline std::vector<std::uint8_t> jpeg_bytes(std::size_t filler = 16) {
  std::vector<std::uint8_t> b{0xFF, 0xD8, 0xFF, 0xE0};
  b.insert(b.end(), filler, 0x11);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}
inline std::vector<std::uint8_t> png_bytes() {
  return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
}
inline std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

class ThumbLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_thumbnail_root();
    db::clear_pooled_connections();
    ::testing::internal::CaptureStdout();
    auto created = db::create_db();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << created.error();
    photos_ = home_.path() / "photos";
    fs::create_directories(photos_);
  }
  void TearDown() override {
    db::clear_pooled_connections();
    forget_thumbnail_root();
  }

  sqlite::Connection connect() {
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    EXPECT_TRUE(c);
    (void)c->exec("PRAGMA foreign_keys = ON");
    return std::move(*c);
  }
  template <class... A>
  std::int64_t exec(const std::string& sql, const A&... args) {
    auto c = connect();
    auto done = sqlite::execute(c, sql, args...);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error());
    return c.last_insert_rowid();
  }
  template <class... A>
  std::int64_t scalar(const std::string& sql, const A&... args) {
    auto c = connect();
    auto v = sqlite::query_optional<std::optional<std::int64_t>>(c, sql, args...);
    return v && *v && **v ? ***v : -1;
  }

  // An album over `dir` with one folder row for it; returns the album id.
  std::int64_t add_album(const fs::path& dir) {
    fs::create_directories(dir);
    std::int64_t album = exec("INSERT INTO albums (name, path) VALUES (?1, ?2)", dir.filename().string(), dir.string());
    folder_of_[album] = exec("INSERT INTO afolders (album_id, name, path) VALUES (?1, ?2, ?3)", album,
                             dir.filename().string(), dir.string());
    return album;
  }
  // A file row for `path` (written with `bytes` when given) in the album's folder.
  std::int64_t add_file(std::int64_t album, const fs::path& path, std::int64_t file_type = 1,
                        std::optional<std::int64_t> orientation = std::nullopt) {
    std::error_code ec;
    auto size = fs::exists(path, ec) ? static_cast<std::int64_t>(fs::file_size(path)) : 0;
    return exec("INSERT INTO afiles (folder_id, name, size, file_type, e_orientation) VALUES (?1, ?2, ?3, ?4, ?5)",
                folder_of_.at(album), path.filename().string(), size, file_type, orientation);
  }
  void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    testkit::write_file(path, as_text(bytes));
  }
  fs::path root() { return *resolve_thumbnail_root(); }

  testkit::TempHome home_;
  fs::path photos_;
  std::map<std::int64_t, std::int64_t> folder_of_;
};

}  // namespace vyx::cache::test
