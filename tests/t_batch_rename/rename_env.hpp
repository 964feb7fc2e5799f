// A small library for the rename tests: a private home with the default library, one album
// "lib" at lib/a with its folder rows (1: lib/a, 2: lib/b), and helpers that write a file with
// distinct content and, when asked, its row.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "t_cmds/fileops/rename.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::rename_test {

namespace fs = std::filesystem;

class RenameLibrary : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  sqlite::Connection connect();
  // Empties the folders and the rows and makes the album with its two folder rows again.
  void fresh_library();
  // Writes `p` (content made from its name and `seconds`, which is also its time) and, with
  // `row`, its file row in folder 1 (or `folder`).
  void file(const fs::path& p, std::int64_t seconds, std::optional<std::int64_t> row = std::nullopt,
            const char* subtype = nullptr, std::optional<std::int64_t> partner = std::nullopt,
            std::int64_t folder = 1);
  std::optional<std::string> row_name(std::int64_t id);
  std::optional<std::string> row_pinyin(std::int64_t id);
  void exec(const std::string& sql);
  // The sorted names of the entries of a folder.
  static std::vector<std::string> names_in(const fs::path& dir);
  fileops::FileOpRun run(platform::FileSteps steps = {}) const;

  testkit::TempHome home_;
  std::string db_, library_;
  fs::path app_data_, a_, b_;
};

}  // namespace vyx::rename_test
