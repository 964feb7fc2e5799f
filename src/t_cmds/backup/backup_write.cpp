// Writing a backup archive of chosen libraries.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "t_cmds/backup/backup.hpp"
#include "t_cmds/backup/backup_info.hpp"
#include "t_cmds/backup/migration_hold.hpp"
#include "t_cmds/backup/zip_archive.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/checkpoint.hpp"
#include "t_sqlite/db_paths.hpp"

namespace vyx::backup {
namespace fs = std::filesystem;
namespace {

// One library to back up. The pointer refers into the configuration read by backup_databases,
// which must outlive it; the path and entry name are filled in later, once the whole selection is
// known.
struct Chosen {
  const config::Library* library;
  std::string db_path;
  std::string entry_name;
};

// Without a fault hook every step succeeds.
Status step(const BackupOptions& o, BackupStep s) { return o.fault ? o.fault(s) : ok(); }

Result<std::string> read_whole(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  std::string out;
  char block[1 << 16];
  for (;;) {
    // A read may return fewer bytes than asked for, so only a count of zero ends the loop.
    auto n = platform::read_some(fd.get(), block, sizeof block);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(block, *n);
  }
}

// A size that cannot be read is reported as 0 instead of failing the backup.
std::int64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

Result<BackupResult> backup_databases(const std::vector<std::string>& library_ids, const std::string& dest_path,
                                      const BackupOptions& options) {
  // Taken before the configuration is read and kept until the function returns, so the storage
  // folder found in it stays valid for the whole run.
  VYX_TRY(MigrationHold hold, MigrationHold::begin());
  VYX_TRY(const config::AppConfig cfg, config::read_app_config());

  std::vector<Chosen> chosen;
  // A repeated id is kept twice, and the second copy gets a numbered entry name.
  for (const std::string& id : library_ids)
    if (const config::Library* lib = cfg.find_library(id)) chosen.push_back({lib, {}, {}});
  if (chosen.empty()) return fail("No libraries selected for backup.");

  const db::DbConfig db_config{cfg.db_storage_dir, cfg.current_library_id};
  std::vector<std::string> names;
  for (Chosen& c : chosen) {
    VYX_TRY(c.db_path, db::library_db_file_path(db_config, c.library->id));
    // Only the main database file goes into the archive, so the checkpoint has to come before its
    // size is taken and its content is read.
    VYX_TRY_STATUS(db::checkpoint_database(c.db_path));
    names.push_back(c.library->name);
  }
  // Names are assigned for the whole selection at once, because a clash shows only against the
  // others; both lists share the order of the chosen libraries, so index i matches in each.
  const std::vector<std::string> entry_names = assign_entry_names(names);
  for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i].entry_name = entry_names[i];

  // The archive is written under a temporary name beside the destination and put in place once
  // finished and flushed, so that a crash leaves either the old archive or the complete new one.
  const fs::path dest(dest_path);
  BackupResult result;
  // Fills the result by reference while it writes, but the result is returned only after the
  // archive is in place.
  auto write_archive = [&](const fs::path& temp) -> Status {
    auto writer = ZipWriter::create(temp);
    if (!writer) return failf("Failed to create backup file: {}", writer.error());
    if (auto s = step(options, BackupStep::created); !s) return failf("Failed to create backup file: {}", s.error());

    BackupInfo info;
    // A clock set before 1970 gives 0 instead of a negative time.
    info.created_at = std::max<std::int64_t>(0, options.clock->now_unix_seconds().count());
    for (const Chosen& c : chosen)
      info.libraries.push_back({c.library->name, size_or_zero(c.db_path), c.entry_name});
    auto info_text = serialize_backup_info(info);
    if (!info_text) return failf("Failed to serialize backup info: {}", info_text.error());
    if (auto s = writer->add_bytes(std::string(kInfoEntry), std::move(*info_text)); !s)
      return failf("Failed to write backup-info.json to zip: {}", s.error());

    VYX_TRY(const fs::path config_path, config::app_config_path());
    std::error_code ec;
    // A missing configuration file is left out of the archive; one that exists but cannot be read
    // fails the backup.
    if (fs::exists(config_path, ec)) {
      auto bytes = read_whole(config_path);
      if (!bytes) return failf("Failed to read config file: {}", bytes.error());
      if (auto s = writer->add_bytes(std::string(kConfigEntry), std::move(*bytes)); !s)
        return failf("Failed to write app-config.json to zip: {}", s.error());
    }

    // The caller is given the destination, not the temporary path being written.
    result.file_path = dest_path;
    for (const Chosen& c : chosen) {
      if (!fs::exists(c.db_path, ec)) continue;  // listed in the description, but no entry
      // The database is read when the archive is written; make sure now that it can be.
      if (platform::UniqueFd fd(::open(c.db_path.c_str(), O_RDONLY | O_CLOEXEC)); !fd)
        return failf("Failed to read database '{}': {}", c.library->name, platform::last_sys_error().message);
      if (auto s = step(options, BackupStep::add_database); !s)
        return failf("Failed to write {} to zip: {}", c.entry_name, s.error());
      if (auto s = writer->add_file(c.entry_name, c.db_path); !s)
        return failf("Failed to write {} to zip: {}", c.entry_name, s.error());
      // Counts only databases that got an entry: with three chosen and one file missing, the
      // description lists three but library_count is 2.
      result.library_names.push_back(c.library->name);
    }

    if (auto s = step(options, BackupStep::finalize); !s) return failf("Failed to finalize backup zip: {}", s.error());
    if (auto s = writer->finish(); !s) return failf("Failed to finalize backup zip: {}", s.error());
    return ok();
  };
  platform::AtomicWriteOptions put;
  // Once the archive has been renamed into place, a failure to sync its folder does not turn the
  // backup into an error.
  put.folder_sync_failure_fails = false;
  if (auto written = platform::atomic_write_by_path(dest, write_archive, put); !written) {
    // The failed step selects the wording. Errors from the write step already carry their full
    // text from write_archive, so they pass through without a second prefix.
    const platform::WriteFailure& f = written.error();
    if (f.step == platform::WriteStep::create) return failf("Failed to create backup file: {}", f.message);
    if (f.step == platform::WriteStep::write) return fail(f.message);  // the archive's own text
    return failf("Failed to finalize backup zip: {}", f.message);
  }

  // Measured at the destination after the rename, when the archive has its final length.
  result.file_size = size_or_zero(dest_path);
  result.library_count = result.library_names.size();
  return result;
}

}  // namespace vyx::backup
