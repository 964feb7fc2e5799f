// Restoring libraries from a backup archive as new libraries.
//
// Three phases, so that a damaged archive or a full disk adds nothing: every chosen database
// is first streamed out of the archive into a temporary file beside its destination (the
// archive's checksums are checked as each entry is read to its end), then all are renamed into
// place, then the new libraries are registered in one save of the configuration. A failure in
// the second or third phase removes what the restore had placed; the existing libraries are
// never touched.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "t_cmds/backup/backup.hpp"
#include "t_cmds/backup/backup_info.hpp"
#include "t_cmds/backup/migration_hold.hpp"
#include "t_cmds/backup/zip_archive.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/backup_names.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::backup {
namespace fs = std::filesystem;
namespace {

struct Planned {
  std::string name;   // the name the library is registered under
  std::string entry;  // its archive entry
  std::uint64_t index = 0;
  config::Library library;
  fs::path final_path;
  fs::path temp_path;
};

// The name for a library restored as `wanted`: as given unless renaming was asked and the name
// is taken; then "{} (1)" ... "{} (999)", the first one free.
std::string restored_name(const cmds::RestoreSelection& sel, const std::set<std::string>& taken) {
  if (!sel.should_rename || !taken.contains(sel.library_name)) return sel.library_name;
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = fmt::format("{} ({})", sel.library_name, n);
    if (!taken.contains(candidate)) return candidate;
  }
  thread_local std::mt19937 rng{std::random_device{}()};
  return fmt::format("{} ({})", sel.library_name, std::uniform_int_distribution<int>(0, 65535)(rng));
}

// Which entry holds the library a selection names: the entry the archive's description records
// for the first library of that name not yet taken, else the entry named after the name.
class EntryFinder {
 public:
  explicit EntryFinder(const ZipReader& zip) {
    const auto index = zip.find(std::string(kInfoEntry));
    if (!index) return;
    auto text = zip.read_all(*index);
    if (!text) return;
    // An unreadable description is no reason to refuse: older archives are found by name.
    if (auto info = parse_backup_info(*text)) libraries_ = std::move(info->libraries);
    used_.assign(libraries_.size(), false);
  }

  std::string entry_for(const std::string& library_name) {
    for (std::size_t i = 0; i < libraries_.size(); ++i) {
      if (used_[i] || libraries_[i].name != library_name || !libraries_[i].entry_name) continue;
      used_[i] = true;
      return *libraries_[i].entry_name;
    }
    return db::sanitize_backup_name(library_name) + std::string(kDbSuffix);
  }

 private:
  std::vector<InfoLibrary> libraries_;
  std::vector<bool> used_;
};

// Removes the files of an unfinished restore.
class Staged {
 public:
  ~Staged() {
    for (const fs::path& p : paths_) ::unlink(p.c_str());
  }
  void add(fs::path p) { paths_.push_back(std::move(p)); }
  void replace(const fs::path& from, fs::path to) {
    for (fs::path& p : paths_)
      if (p == from) p = std::move(to);
  }
  void keep() { paths_.clear(); }

 private:
  std::vector<fs::path> paths_;
};

Status stage(const ZipReader& zip, const db::DbConfig& db_config, Planned& p, Staged& staged) {
  VYX_TRY(const std::string path, db::library_db_file_path(db_config, p.library.id));
  p.final_path = path;
  std::error_code ec;
  fs::create_directories(p.final_path.parent_path(), ec);
  if (ec) return failf("Failed to create directory for library: {}", ec.message());

  p.temp_path = platform::temp_sibling(p.final_path);
  platform::UniqueFd fd(::open(p.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return failf("Failed to write database file for '{}': {}", p.name, platform::last_sys_error().message);
  staged.add(p.temp_path);

  std::string write_error;
  if (auto s = zip.copy_to(p.index, fd.get(), &write_error); !s) {
    if (!write_error.empty()) return failf("Failed to write database file for '{}': {}", p.name, write_error);
    return failf("Failed to read zip entry '{}': {}", p.entry, s.error());
  }
  if (auto s = platform::sync_fd(fd.get()); !s)
    return failf("Failed to write database file for '{}': {}", p.name, s.error().message);
  if (auto s = fd.close(); !s) return failf("Failed to write database file for '{}': {}", p.name, s.error().message);
  return ok();
}

Status register_libraries(const std::vector<Planned>& planned) {
  VYX_TRY(auto held, config::lock_config());
  VYX_TRY(config::AppConfig cfg, config::load_app_config(held));
  for (const Planned& p : planned) cfg.libraries.push_back(p.library);
  return config::save_app_config(held, cfg);
}

}  // namespace

Result<RestoreResult> restore_databases(const std::string& backup_path,
                                        const std::vector<cmds::RestoreSelection>& selections, const Clock& clock) {
  VYX_TRY(MigrationHold hold, MigrationHold::begin());
  VYX_TRY(const config::AppConfig cfg, config::read_app_config());
  std::set<std::string> taken;
  for (const config::Library& lib : cfg.libraries) taken.insert(lib.name);

  VYX_TRY(ZipReader zip, ZipReader::open(backup_path));
  auto entries = zip.entries();
  if (!entries) return failf("Failed to read zip entry: {}", entries.error());
  // A later entry of the same name replaces an earlier one.
  std::map<std::string, std::uint64_t> databases;
  for (const ZipEntry& e : *entries)
    if (e.name.ends_with(kDbSuffix)) databases[e.name] = e.index;

  EntryFinder finder(zip);
  std::vector<Planned> planned;
  for (const cmds::RestoreSelection& sel : selections) {
    Planned p;
    p.entry = finder.entry_for(sel.library_name);
    const auto it = databases.find(p.entry);
    if (it == databases.end()) continue;  // not in the archive, or already restored
    p.index = it->second;
    databases.erase(it);
    p.name = restored_name(sel, taken);
    p.library = config::Library{.id = utils::new_uuid_v4(),
                                .name = p.name,
                                .created_at = clock.now_unix_seconds().count(),
                                .state = {},
                                .hidden = false};
    taken.insert(p.name);
    planned.push_back(std::move(p));
  }

  const db::DbConfig db_config{cfg.db_storage_dir, cfg.current_library_id};
  Staged staged;
  for (Planned& p : planned) VYX_TRY_STATUS(stage(zip, db_config, p, staged));

  for (const Planned& p : planned) {
    if (::rename(p.temp_path.c_str(), p.final_path.c_str()) != 0)
      return failf("Failed to write database file for '{}': {}", p.name, platform::last_sys_error().message);
    staged.replace(p.temp_path, p.final_path);
  }
  if (!planned.empty()) (void)platform::sync_parent_dir(planned.front().final_path);

  VYX_TRY_STATUS(register_libraries(planned));
  staged.keep();

  RestoreResult result;
  for (const Planned& p : planned) result.restored_names.push_back(p.name);
  result.restored_count = result.restored_names.size();
  return result;
}

}  // namespace vyx::backup
