// A private home with a library registry and small SQLite database files for the backup tests,
// and a reader of the archives they write.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "t_config/app_config.hpp"
#include "testkit.hpp"

namespace vyx::backup::test {

class BackupHome {
 public:
  BackupHome();
  ~BackupHome();

  // Registers a library; with `mark` a database file is made for it holding one row of that text.
  void add_library(const std::string& id, const std::string& name, const std::string& mark = "");
  std::filesystem::path db_file(const std::string& id) const;
  std::filesystem::path storage_dir() const;
  config::AppConfig config() const;
  // The text stored by add_library in a database file; empty when it can't be read.
  static std::string mark_of(const std::filesystem::path& db);
  // The database file of the registered library with this name.
  std::filesystem::path db_of_name(const std::string& name) const;
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  testkit::TempHome home_;
};

struct ArchiveEntry {
  std::string name;
  std::time_t mtime = 0;
  std::uint16_t method = 0;
  std::uint8_t opsys = 0;
  std::uint32_t attributes = 0;
  std::string content;
};

// Every entry in index order, content included; throws when the archive can't be read.
std::vector<ArchiveEntry> read_archive(const std::filesystem::path& zip);
// Writes an archive of (name, content) entries, as another program's writer might.
void write_archive(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& entries);
// The local time 1980-01-01 00:00:00 as Unix time: a ZIP entry time of "no time".
std::time_t zip_epoch();

}  // namespace vyx::backup::test
