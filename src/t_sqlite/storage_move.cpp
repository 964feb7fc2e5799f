/*
 * Moves each library's database to another folder in an order that keeps one complete set of files
 * in use. The configuration update is the turning point: before it, a failure undoes the copies
 * and the old files are still in place; after it, trouble only becomes a warning. Each database is
 * checkpointed, copied under a temporary name, flushed and renamed into place, after files already
 * holding its names are set aside. The move calls neither the activity check nor the reopening of
 * the database, so the caller runs one before it and the other after it.
 */
#include "t_sqlite/storage_move.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/diag.hpp"
#include "platform/move.hpp"
#include "platform/sys_error.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/checkpoint.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::db {

namespace fs = std::filesystem;

namespace {

// Every entry starts with the three characters ".db"; stage_existing cuts them off to get the bare
// suffix.
constexpr std::string_view kEndings[] = {".db", ".db-wal", ".db-shm"};

std::string os_text(const std::error_code& ec) { return platform::sys_error(ec.value()).message; }

DbConfig db_config_of(const config::AppConfig& cfg) { return DbConfig{cfg.db_storage_dir, cfg.current_library_id}; }

// Ends the migration on every way out of the move.
struct MigrationHold {
  ~MigrationHold() { end_db_storage_migration(); }
};

// Forces the copy's bytes to disk before the file gets its final name, because the old database is
// deleted later on the strength of this copy.
Status flush_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failf("Failed to flush database copy: {}", platform::last_sys_error().message);
  int rc = ::fsync(fd);
  // Taken before close, which may overwrite errno; the value matters only when fsync failed.
  auto error = platform::last_sys_error();
  ::close(fd);
  if (rc != 0) return failf("Failed to flush database copy: {}", error.message);
  return ok();
}

// Files of one library already in the target folder, renamed aside so that nothing the user
// had there is lost; put back when the library's install fails.
struct StagedTarget {
  std::vector<std::pair<fs::path, fs::path>> moved;  // (original, staged)

  // Undoes the renames newest first. One that fails is logged and the rest still run, and the
  // cleared list makes a second call do nothing.
  void restore() {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (auto back = platform::rename_no_replace(it->second, it->first); !back)
        diag::err("Failed to restore '{}' from '{}': {}", it->first.string(), it->second.string(), back.error().message);
    }
    moved.clear();
  }
};

// Fills `staged` as it goes, so after a failure halfway the caller can still restore the files
// already renamed.
Status stage_existing(const fs::path& folder, const std::string& id, StagedTarget& staged) {
  // One stem for the three files, so that a staged database still finds its own WAL.
  const std::string stem = id + ".replaced-" + utils::new_uuid_v4() + ".db";
  for (std::string_view ending : kEndings) {
    fs::path file = folder / (id + std::string(ending));
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a dangling symlink also counts as
    // occupying the name and is moved aside.
    auto st = fs::symlink_status(file, ec);
    if (ec == std::errc::no_such_file_or_directory || (!ec && st.type() == fs::file_type::not_found)) continue;
    if (ec) return failf("Failed to replace '{}': {}", file.string(), os_text(ec));
    // With id "a", the ending ".db-wal" leaves "-wal" and gives "a.replaced-{uuid}.db-wal"; the
    // ending ".db" leaves nothing and gives the stem itself.
    fs::path aside = folder / (stem + std::string(ending.substr(3)));
    if (auto moved = platform::rename_no_replace(file, aside); !moved)
      return failf("Failed to replace '{}': {}", file.string(), moved.error().message);
    staged.moved.emplace_back(file, aside);
  }
  return ok();
}

// Copies one library's database into the target; answers what was kept aside there.
Result<StagedTarget> install_copy(const fs::path& src, const fs::path& target_dir, const std::string& id) {
  const fs::path dst = target_dir / (id + ".db");
  // Lies in the target folder so that the final rename stays within one directory and needs no
  // second copy; the UUID keeps it apart from other leftovers.
  const fs::path tmp = target_dir / fmt::format(".{}-{}.tmp", id, utils::new_uuid_v4());
  StagedTarget staged;
  // Gathers every early return in one place, so that the cleanup below runs whichever step failed.
  auto attempt = [&]() -> Status {
    std::error_code ec;
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return failf("Failed to copy database '{}': {}", src.string(), os_text(ec));
    VYX_TRY_STATUS(flush_file(tmp));
    VYX_TRY_STATUS(stage_existing(target_dir, id, staged));
    // Refuses to overwrite, so a file that appears under this name after the staging makes the
    // install fail and is not lost.
    if (auto installed = platform::rename_no_replace(tmp, dst); !installed)
      return failf("Failed to install database '{}': {}", dst.string(), installed.error().message);
    return ok();
  };
  if (auto done = attempt(); !done) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    staged.restore();
    return fail(done.error());
  }
  return staged;
}

struct Installed {
  std::string id;
  fs::path dst;
  StagedTarget staged;
};

}  // namespace

Status check_db_storage_change_allowed(const StorageActivity& activity) {
  // Only this refusal carries the busy code; the others return a message alone.
  if (db_storage_migration_active()) return fail(ErrorCode::busy, std::string(kMigrationAlreadyRunning));
  if (auto state = config::load_current_library_state(); state && state->indexing_in_progress())
    return fail(std::string(kIndexingRunning));
  if (activity.face_indexing_running) return fail(std::string(kFaceIndexingRunning));
  if (activity.thumbnails_pending) return fail(std::string(kThumbnailsRunning));
  return ok();
}

Result<DbStorageChangeResult> move_database_storage(const std::optional<std::string>& target) {
  VYX_TRY_STATUS(begin_db_storage_migration());
  // Created only after the begin succeeded, so a refused call does not end a migration that
  // someone else started.
  MigrationHold hold;

  VYX_TRY(config::AppConfig cfg, config::read_app_config());
  fs::path target_dir;
  if (target) {
    target_dir = *target;
  } else {
    VYX_TRY(target_dir, config::libraries_dir());
  }
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return failf("Failed to create target database directory: {}", os_text(ec));
  VYX_TRY(std::string current_text, ensure_db_storage_dir(db_config_of(cfg)));

  // Both folders exist by now, which canonical requires. It resolves symlinks and "..", so two
  // spellings of one folder compare equal and a library is not staged aside as if it were a
  // stranger's file.
  fs::path canonical_target = fs::canonical(target_dir, ec);
  if (ec) return fail(os_text(ec));
  fs::path canonical_current = fs::canonical(current_text, ec);
  if (ec) return fail(os_text(ec));

  DbStorageChangeResult result{canonical_target.string(), {}};
  // When true, nothing is copied or deleted, but the configuration is still written.
  const bool same_folder = canonical_target == canonical_current;
  // Until the configuration names the new folder, a failure takes every installed copy out
  // again and puts back what the target folder held, so the target is as it was.
  std::vector<Installed> installed;
  // The copy is removed first because restore renames without replacing and would be refused while
  // the name is taken.
  auto undo = [&] {
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
      std::error_code ignored;
      fs::remove(it->dst, ignored);
      it->staged.restore();
    }
  };
  if (!same_folder) {
    for (const config::Library& lib : cfg.libraries) {
      const fs::path src = canonical_current / (lib.id + ".db");
      bool exists = fs::exists(src, ec);
      // Handles one library. A library without a database file is skipped, and `ec` still holds
      // the outcome of the exists call above.
      auto copied = [&]() -> Status {
        if (ec) return failf("Failed to inspect database '{}': {}", src.string(), os_text(ec));
        if (!exists) return ok();
        // Only the ".db" file is copied, so commits still in the WAL have to be written into it
        // first or the copy would lack them.
        VYX_TRY_STATUS(checkpoint_database(src.string()));
        VYX_TRY(StagedTarget staged, install_copy(src, canonical_target, lib.id));
        // Recorded only after success, since install_copy cleans up after itself. If the third of
        // three libraries fails, it reverts the third, then undo reverts the second and the first.
        installed.push_back(Installed{lib.id, canonical_target / (lib.id + ".db"), std::move(staged)});
        return ok();
      }();
      if (!copied) {
        undo();
        return fail(copied.error());
      }
    }
  }

  // Changes one field of the configuration passed in, not the `cfg` read earlier, and stores the
  // canonical path, not the caller's spelling.
  auto saved = config::update_app_config([&](config::AppConfig& fresh) -> Status {
    if (target) {
      fresh.db_storage_dir = result.path;
    } else {
      fresh.db_storage_dir.reset();
    }
    return ok();
  });
  if (!saved) {
    undo();
    return fail(saved.error());
  }

  for (const Installed& copy : installed)
    for (const auto& [original, aside] : copy.staged.moved)
      result.cleanup_warnings.push_back(
          fmt::format("{}: an existing database file was kept as '{}'", original.string(), aside.string()));

  // Goes through the installed copies only, so the files of a skipped library are left alone. A
  // file that cannot be deleted does not fail the move.
  for (const Installed& copy : installed) {
    for (std::string_view ending : kEndings) {
      fs::path old = canonical_current / (copy.id + std::string(ending));
      std::error_code rm;
      fs::remove(old, rm);
      if (rm && rm != std::errc::no_such_file_or_directory) {
        std::string warning = fmt::format("{}: {}", old.string(), os_text(rm));
        diag::err("Database migrated, but old file cleanup failed: {}", warning);
        result.cleanup_warnings.push_back(std::move(warning));
      }
    }
  }
  return result;
}

void reopen_db_after_storage_change() {
  // Comes first so that connections pooled for the old files are dropped before the new place is
  // opened.
  clear_pooled_connections();
  if (auto created = create_db(); !created)
    diag::err("db storage dir changed: post-move create_db failed: {}", created.error());
}

}  // namespace vyx::db

// The JSON codecs of the records of storage_move.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::DbStorageChangeResult>;
