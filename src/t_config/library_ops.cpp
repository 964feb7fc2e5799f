/*
 * Edits the list of libraries kept in the application configuration and guards which of them is
 * current. Each mutating function passes a lambda to `update`, which applies it to the loaded
 * configuration; the lambda either completes its change or returns an error that refuses it.
 * `get_library_state` only reads, and `hold_current_library` joins a shared lock to a check of the
 * current id. The functions that change the current library take no lock themselves, so their
 * callers must already hold `library_lock`.
 */
#include "t_config/library_ops.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "t_config/config_store.hpp"

namespace vyx::config {

namespace {

Status not_found() { return fail(std::string(kLibraryNotFound)); }

// One read-modify-write of the configuration; only its outcome matters here.
Status update(const std::function<Status(AppConfig&)>& change) {
  VYX_TRY_STATUS(update_app_config(change));
  return ok();
}

}  // namespace

// The mutex is created once, even under concurrent first calls, and is never deleted, so threads
// still running at exit cannot meet a destroyed lock.
std::shared_mutex& library_lock() {
  static std::shared_mutex* lock = new std::shared_mutex;  // used until the very end of the process
  return *lock;
}

Result<std::shared_lock<std::shared_mutex>> hold_current_library(const std::string& library_id) {
  // Locking comes before the read; otherwise a switch could slip in between the comparison and the
  // caller's work. An error return releases the lock again.
  std::shared_lock lock(library_lock());
  VYX_TRY(std::string current, load_current_library_id());
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(kLibraryChanged));
  return lock;
}

Result<Library> add_library(const std::string& name, const std::string& new_id, const Clock& clock) {
  // Filled inside the lambda and returned only once the update has succeeded, so the caller gets
  // the same entry that was stored.
  Library added;
  VYX_TRY_STATUS(update([&](AppConfig& cfg) -> Status {
    for (const Library& lib : cfg.libraries)
      if (lib.name == name) return fail(std::string(kLibraryNameExists));
    VYX_TRY_STATUS(check_library_id(new_id));
    added = Library{new_id, name, clock.now_unix_seconds().count(), LibraryState{}, false};
    cfg.libraries.push_back(added);
    return ok();
  }));
  return added;
}

Status edit_library(const std::string& id, const std::string& name) {
  return update([&](AppConfig& cfg) -> Status {
    // An entry with this id is skipped, so keeping the old name passes. The check precedes the
    // lookup: an unknown id with a taken name reports the name clash.
    for (const Library& lib : cfg.libraries)
      if (lib.id != id && lib.name == name) return fail(std::string(kLibraryNameExists));
    Library* lib = cfg.find_library(id);
    if (!lib) return not_found();
    lib->name = name;
    return ok();
  });
}

Status hide_library(const std::string& id, bool hidden) {
  return update([&](AppConfig& cfg) -> Status {
    Library* lib = cfg.find_library(id);
    if (!lib) return not_found();
    lib->hidden = hidden;
    return ok();
  });
}

Status reorder_libraries(const std::vector<std::string>& ids) {
  return update([&](AppConfig& cfg) -> Status {
    std::vector<Library> ordered;
    ordered.reserve(cfg.libraries.size());
    std::vector<bool> taken(cfg.libraries.size(), false);
    std::set<std::string> seen;
    for (const std::string& id : ids) {
      // With the registry A, B, C and the request C, A, C, the second C is skipped here and the
      // result is C, A, B.
      if (!seen.insert(id).second) continue;
      // When two entries share an id the later one is the one that counts.
      for (std::size_t i = cfg.libraries.size(); i-- > 0;) {
        if (!taken[i] && cfg.libraries[i].id == id) {
          taken[i] = true;
          ordered.push_back(std::move(cfg.libraries[i]));
          break;
        }
      }
    }
    // The libraries the list did not name keep their previous relative order.
    for (std::size_t i = 0; i < cfg.libraries.size(); ++i) {
      // `taken` is tested first because a taken entry has been moved from and its id is no longer
      // meaningful. An untaken entry whose id was named is an earlier duplicate and is left out.
      if (taken[i] || seen.contains(cfg.libraries[i].id)) continue;
      ordered.push_back(std::move(cfg.libraries[i]));
    }
    cfg.libraries = std::move(ordered);
    return ok();
  });
}

Status save_library_state(const std::string& id, const LibraryState& state) {
  return update([&](AppConfig& cfg) -> Status {
    Library* lib = cfg.find_library(id);
    if (!lib) return not_found();
    lib->state = state;
    return ok();
  });
}

Result<LibraryState> get_library_state(const std::string& id) {
  VYX_TRY(AppConfig cfg, read_app_config());
  const Library* lib = cfg.find_library(id);
  if (!lib) return fail(std::string(kLibraryNotFound));
  return lib->state;
}

Status make_library_current(const std::string& id) {
  return update([&](AppConfig& cfg) -> Status {
    // Checked before the assignment so that the current id is not set to an unregistered library.
    if (!cfg.find_library(id)) return not_found();
    cfg.current_library_id = id;
    return ok();
  });
}

Status unregister_library(const std::string& id) {
  return update([&](AppConfig& cfg) -> Status {
    if (cfg.libraries.size() < 2) return fail(std::string(kCannotRemoveLastLibrary));
    auto removed = std::erase_if(cfg.libraries, [&](const Library& lib) { return lib.id == id; });
    if (removed == 0) return not_found();
    // Two entries with one id: removing both would leave the registry empty.
    if (cfg.libraries.empty()) return fail(std::string(kCannotRemoveLastLibrary));
    // The list is known to be non-empty here, so `front()` is valid. Removing current A from A, B,
    // C makes B current.
    if (cfg.current_library_id == id) cfg.current_library_id = cfg.libraries.front().id;
    return ok();
  });
}

}  // namespace vyx::config
