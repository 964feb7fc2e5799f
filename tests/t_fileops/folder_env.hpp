// A library for the folder operation tests: the deletion tests' album folder (album 1 at
// dir(), folder row 1) with folders and files of its own, a second album beside it, and the
// operations run with the test's own file steps and points.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "delete_library.hpp"
#include "fileop_harness.hpp"
#include "t_cmds/fileops/folder_ops.hpp"

namespace vyx::fileops {

class FolderLibrary : public DeleteLibrary {
 public:
  // A folder on disk with a row of `album`; its id.
  std::int64_t folder(const fs::path& path, std::int64_t album = 1) {
    fs::create_directories(path);
    auto c = connect();
    EXPECT_TRUE(sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (?1, ?2, ?3)", album,
                                path.filename().string(), path.string()));
    return sqlite::query_value<std::int64_t>(c, "SELECT id FROM afolders WHERE path = ?1", path.string()).value_or(0);
  }
  // A file in a folder that has a row; its id.
  std::int64_t file(const fs::path& dir, const std::string& name) {
    testkit::write_file(dir / name, "bytes of " + (dir / name).string());
    auto c = connect();
    const std::int64_t id = next_id_++;
    EXPECT_TRUE(sqlite::execute(c,
                                "INSERT INTO afiles (id, folder_id, name, size) VALUES "
                                "(?1, (SELECT id FROM afolders WHERE path = ?2), ?3, 1)",
                                id, dir.string(), name));
    return id;
  }
  void album(std::int64_t id, const fs::path& root) {
    fs::create_directories(root);
    auto c = connect();
    EXPECT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (?1, ?2, ?3)", id,
                                root.filename().string(), root.string()));
  }
  std::optional<std::string> folder_path(std::int64_t id) {
    auto c = connect();
    auto v = sqlite::query_optional<std::string>(c, "SELECT path FROM afolders WHERE id = ?1", id);
    return v ? *v : std::nullopt;
  }
  std::int64_t folder_album(std::int64_t id) {
    auto c = connect();
    return sqlite::query_value<std::int64_t>(c, "SELECT album_id FROM afolders WHERE id = ?1", id).value_or(-1);
  }
  std::int64_t count(const std::string& sql, const std::string& arg = {}) {
    auto c = connect();
    return (arg.empty() ? sqlite::query_value<std::int64_t>(c, sql) : sqlite::query_value<std::int64_t>(c, sql, arg))
        .value_or(-1);
  }
  std::string album_path(std::int64_t id) {
    auto c = connect();
    return sqlite::query_value<std::string>(c, "SELECT path FROM albums WHERE id = ?1", id).value_or("");
  }

  FileOpRun op_run(const platform::FileSteps& steps, std::function<int(std::string_view)> point = {}) const {
    return FileOpRun{steps, std::move(point), app_data_, library_};
  }
  // A point that fails the database step.
  static std::function<int(std::string_view)> failing(std::string_view which) {
    return [which = std::string(which)](std::string_view name) { return name == which ? EIO : 0; };
  }
};

}  // namespace vyx::fileops
