// A temporary library for the group transfer tests: two albums, album 1 ("lib") with the folders
// a (id 1) and b (id 2), album 2 ("other") with the folder c (id 3), a folder n (id 4) of no
// album (its album row is missing), and a folder outside the library. Files are written with content that names them and
// rows added on demand.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "t_cmds/fileops/group_transfer.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "fileop_harness.hpp"
#include "testkit.hpp"

namespace vyx::fileops {

class GroupLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto library = testkit::create_harness_library();
    db_ = library.db_path;
    library_ = library.library_id;
    app_data_ = library.app_data;
    lib_ = home_.path() / "lib";
    a_ = lib_ / "a";
    b_ = lib_ / "b";
    c_ = home_.path() / "other/c";
    n_ = home_.path() / "loose/n";
    out_ = home_.path() / "outside";
    reset_library();
  }
  void TearDown() override { db::clear_pooled_connections(); }

  // The folders empty, the albums and folder rows, no file rows.
  void reset_library() {
    std::error_code ec;
    for (const auto& d : {a_, b_, c_, n_, out_}) {
      fs::remove_all(d, ec);
      fs::create_directories(d);
    }
    fs::remove_all(op_record_folder(app_data_, library_), ec);
    auto c = connect();
    ASSERT_TRUE(c.exec("DELETE FROM athumbs; DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums"));
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (1, 'lib', ?1), (2, 'other', ?2)",
                                lib_.string(), c_.parent_path().string()));
    ASSERT_TRUE(sqlite::execute(c,
                                "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', ?1), "
                                "(2, 1, 'b', ?2), (3, 2, 'c', ?3), (4, 99, 'n', ?4)",
                                a_.string(), b_.string(), c_.string(), n_.string()));
  }

  sqlite::Connection connect() {
    auto c = sqlite::Connection::open(db_, db::kOpenFlags);
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
    return std::move(*c);
  }
  void exec(const std::string& sql) {
    auto c = connect();
    ASSERT_TRUE(c.exec(sql)) << sql;
  }
  template <class T>
  std::optional<T> scalar(const std::string& sql) {
    auto c = connect();
    auto v = sqlite::query_optional<T>(c, sql);
    EXPECT_TRUE(v) << sql;
    return v ? *v : std::nullopt;
  }

  // Writes a file; with `row`, adds its row in `folder`.
  void file(const fs::path& p, std::optional<std::int64_t> row = std::nullopt, std::int64_t folder = 1,
            const char* subtype = nullptr, std::optional<std::int64_t> partner = std::nullopt) {
    testkit::write_file(p, "bytes of " + p.string());
    if (row) testkit::add_file_row(db_, *row, folder, p.filename().string(), subtype, partner);
  }
  void thumb_row(std::int64_t id, const std::string& key) {
    auto c = connect();
    ASSERT_TRUE(sqlite::execute(c, "INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (?1, 0, ?2)", id, key));
  }
  // "folder_id/name" of a row, or "gone".
  std::string place(std::int64_t id) {
    auto folder = scalar<std::int64_t>(fmt::format("SELECT folder_id FROM afiles WHERE id = {}", id));
    auto name = scalar<std::string>(fmt::format("SELECT name FROM afiles WHERE id = {}", id));
    if (!folder || !name) return "gone";
    return fmt::format("{}/{}", *folder, *name);
  }
  // The names in a folder, sorted.
  static std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A row's place as the start-up recovery reads it.
  static RowLookup row_lookup() {
    return [](std::int64_t id) -> Result<std::optional<RowPlace>> {
      VYX_TRY(std::optional<db::AFile> f, db::load_file(id));
      if (!f) return std::optional<RowPlace>();
      return std::optional<RowPlace>(RowPlace{f->folder_id, f->name});
    };
  }
  bool records_left() const {
    std::error_code ec;
    return !fs::is_empty(op_record_folder(app_data_, library_), ec) && !ec;
  }

  FileOpRun env(platform::FileSteps steps = {}) const { return FileOpRun{std::move(steps), {}, app_data_, library_}; }
  static GroupTransferArgs args(std::int64_t id, const fs::path& file, std::int64_t folder_id, const fs::path& folder,
                                std::string policy = "keep", bool raw_pairs = false) {
    return GroupTransferArgs{id, file, folder_id, folder, std::move(policy), raw_pairs};
  }
  Result<std::string> move(const GroupTransferArgs& a, const FileOpRun& e) {
    DirIndexCache cache;
    return move_file_group(a, cache, e);
  }
  Result<std::string> move(const GroupTransferArgs& a) { return move(a, env()); }
  Result<std::string> move_out(const GroupTransferArgs& a) {
    DirIndexCache cache;
    return transfer_file_outside_library(a, cache, env());
  }
  Result<std::string> copy(const GroupTransferArgs& a) {
    DirIndexCache cache;
    return copy_file_group(a, cache, env());
  }

  testkit::TempHome home_;
  std::string db_, library_;
  fs::path app_data_, lib_, a_, b_, c_, n_, out_;
};

}  // namespace vyx::fileops
