// Backup archives of library databases: a ZIP file holding "backup-info.json" (when the backup
// was made, which libraries it holds and under which entry names), the configuration file as
// it was, and one "{name}.db" per library. A restore adds each chosen database as a new library
// with a new id; it never replaces an existing library.
//
// Both the backup and the restore hold the database storage migration for their whole run, so
// no other database work starts while whole database files are read or written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_cmds/records/backup_records.hpp"

namespace vyx::backup {

struct BackupResult {
  std::string file_path;
  std::int64_t file_size = 0;
  std::uint64_t library_count = 0;
  std::vector<std::string> library_names;
};

struct RestoreResult {
  std::uint64_t restored_count = 0;
  std::vector<std::string> restored_names;
};

// Where a test can make a backup fail: after the temporary archive was created, before each
// database entry, and when the archive is finished.
enum class BackupStep { created, add_database, finalize };

struct BackupOptions {
  const Clock* clock = &system_clock();
  std::function<Status(BackupStep)> fault;
};

// Writes the chosen libraries (registry ids, in order; unknown ids skipped) into a new archive
// at `dest_path`. The archive is written beside the destination and renamed over it only when
// complete, so a failed backup leaves an earlier archive at that path as it was.
Result<BackupResult> backup_databases(const std::vector<std::string>& library_ids, const std::string& dest_path,
                                      const BackupOptions& options = {});

// The archive's "backup-info.json"; nothing else of the archive is read.
Result<cmds::BackupMetaData> parse_backup_file(const std::string& path);

// Adds the chosen libraries of the archive as new libraries. Every chosen database is first
// read out of the archive (checksums checked) into a temporary file beside its destination;
// only when all are complete are they put in place and registered, so a damaged archive adds
// nothing, and a failure at registration removes the files it placed.
Result<RestoreResult> restore_databases(const std::string& backup_path,
                                        const std::vector<cmds::RestoreSelection>& selections,
                                        const Clock& clock = system_clock());

}  // namespace vyx::backup

namespace vyx::json {

template <>
struct Record<backup::BackupResult> {
  using T = backup::BackupResult;
  static constexpr std::string_view name = "BackupResult";
  static constexpr auto fields =
      std::make_tuple(required("filePath", &T::file_path), required("fileSize", &T::file_size),
                      required("libraryCount", &T::library_count), required("libraryNames", &T::library_names));
};
extern template struct Codec<backup::BackupResult>;

template <>
struct Record<backup::RestoreResult> {
  using T = backup::RestoreResult;
  static constexpr std::string_view name = "RestoreResult";
  static constexpr auto fields =
      std::make_tuple(required("restoredCount", &T::restored_count), required("restoredNames", &T::restored_names));
};
extern template struct Codec<backup::RestoreResult>;

}  // namespace vyx::json
