// A library of one album folder for the deletion tests: files with or without rows (ids given
// in order from 1), pairs, sidecars and thumbnail rows, and the deletion calls run with the
// test's own file steps. The trash of the process is pinned to a folder of its own before
// GLib's first look at XDG_DATA_HOME (`trashed` finds what went there).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "t_cmds/fileops/delete_files.hpp"
#include "t_cmds/fileops/op_record.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::fileops {

// The trashed copy of `original` (by the Path line of its .trashinfo), or an empty path.
fs::path trashed(const fs::path& original);
const fs::path& trash_home();

// A fresh library database in the current (temporary) home: its path, id and data folder.
void create_test_library(std::string& db_path, std::string& library_id, fs::path& app_data);

class DeleteLibrary : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The folder afresh (at `base`/lib when given), the album and its folder row (id 1), no files.
  void reset();
  void use_folder(const fs::path& base);
  const fs::path& dir() const { return dir_; }
  const std::string& library() const { return library_; }
  const fs::path& app_data() const { return app_data_; }

  // A file with a row (the next id); with a pairing when `subtype` is given.
  std::int64_t add(const std::string& name, const char* subtype = nullptr, std::optional<std::int64_t> partner = {});
  // A file without a row; its content is "bytes of {name}".
  void put(const std::string& name);
  bool there(const std::string& name) const;
  BatchDeleteFile listed(std::int64_t id) const;

  bool has_row(std::int64_t id);
  std::optional<std::string> subtype_of(std::int64_t id);
  void rename_row(std::int64_t id, const std::string& name);
  void set_partner(std::int64_t id, std::int64_t partner);
  void drop_row(std::int64_t id);
  void give_thumbnail(std::int64_t id);
  bool has_thumbnail(std::int64_t id);

  DeleteRun run(const platform::FileSteps& steps, bool permanently,
                std::function<int(std::string_view)> point = {}) const;
  Result<BatchDeleteResult> delete_one(std::int64_t id, bool permanently, bool group,
                                       std::optional<fs::path> path = std::nullopt);
  Result<BatchDeleteResult> batch(const platform::FileSteps& steps, const std::vector<BatchDeleteFile>& files,
                                  bool permanently, bool group, const std::optional<FileDeleteSelection>& selection,
                                  std::function<int(std::string_view)> point = {});
  bool no_record_left() const;
  // The start-up recovery of the records left.
  RecoveryReport recover();

  sqlite::Connection connect();

 protected:
  testkit::TempHome home_;
  std::string db_, library_;
  fs::path app_data_, base_, dir_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::string> names_;
};

}  // namespace vyx::fileops
