// Where library databases live: the storage folder (a custom folder from the configuration, or
// the libraries folder of the application-data folder), "{id}.db" inside it, the current
// library's file, and the file behind an open connection.
//
// The configuration is read through one small source: by default the configuration module's
// reader; tests may install their own. The current library's path is kept while the source's
// version says the configuration is unchanged (every pooled connection asks for it).
#pragma once
#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

// What the database paths need of the configuration record.
struct DbConfig {
  std::optional<std::string> db_storage_dir;  // a custom storage folder, when set
  std::string current_library_id;
};

struct DbConfigSource {
  // Reads the configuration afresh (never cached): its failure text is passed on unchanged.
  std::function<Result<DbConfig>()> read;
  // The libraries folder of the application-data folder, created with its parents.
  std::function<Result<std::filesystem::path>()> libraries_dir;
  // Optional: a number that stays the same while read() would answer the same, 0 when that is
  // not known. Without it every path is worked out afresh.
  std::function<Result<std::uint64_t>()> version = {};
  // Optional: the same number, or none when telling it would wait (a lock another thread holds).
  std::function<std::optional<std::uint64_t>()> version_now = {};
};

// The program's source: `app-config.json` through the configuration module.
DbConfigSource default_db_config_source();
// Installs the source; returns the one it replaces.
DbConfigSource set_db_config_source(DbConfigSource source);

// The storage folder for a configuration, created with its parents.
Result<std::string> ensure_db_storage_dir(const DbConfig& config);
// "{id}.db" inside the storage folder.
Result<std::string> library_db_file_path(const DbConfig& config, const std::string& library_id);
// The current library's database; refused while a storage migration runs.
Result<std::string> current_db_path();
// The same without waiting and without reading the configuration: the path last worked out,
// while the source's version says without waiting that it still holds. None otherwise (and
// while a storage migration runs).
std::optional<std::string> current_db_path_now();

// While one lives, current_db_path() on its thread answers `path` without asking the
// configuration (the migration refusal stays). For a caller that has just found `path` current
// and holds the library lock, under which the library cannot be switched: the steps it runs then
// open the library it checked, and do not stat the configuration file for every connection.
class CurrentDbPathScope {
 public:
  explicit CurrentDbPathScope(const std::string& path);
  ~CurrentDbPathScope();
  CurrentDbPathScope(const CurrentDbPathScope&) = delete;
  CurrentDbPathScope& operator=(const CurrentDbPathScope&) = delete;

 private:
  const std::string* previous_;
};
// Another library's database, with the same refusal.
Result<std::string> db_path_for_library(const std::string& library_id);
// The main database file of an open connection; empty when it cannot be told.
std::string database_file_of_connection(const sqlite::Connection& c);

}  // namespace vyx::db
