// The library registry as the interface changes it, and the lock over the current library.
//
// `library_lock` is the process-wide reader-writer lock over which library is current: work that
// must not run against a half-switched library holds it shared; switching, removing a library
// and moving the database storage hold it exclusively. It is taken before the config lock.
//
// Every registry change here is one read-modify-write of `app-config.json` under the config
// lock: a failure at any step leaves the file as it was.
#pragma once
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_config/app_config.hpp"
#include "t_config/library_state.hpp"

namespace vyx::config {

inline constexpr std::string_view kLibraryNotFound = "Library not found";
inline constexpr std::string_view kLibraryNameExists = "Library name already exists";
inline constexpr std::string_view kCannotRemoveLastLibrary = "Cannot remove the last library";
inline constexpr std::string_view kLibraryChanged = "Library changed";

std::shared_mutex& library_lock();
// `library_lock` held shared while `library_id` is the current library; "Library changed" when
// it is not, or the configuration's error.
Result<std::shared_lock<std::shared_mutex>> hold_current_library(const std::string& library_id);

// Appends a library named `name` with the given new id (a fresh UUID), created now, default
// state, not hidden. "Library name already exists" for an exact (byte-equal) name match.
Result<Library> add_library(const std::string& name, const std::string& new_id, const Clock& clock);
// Renames; renaming a library to its own name is fine.
Status edit_library(const std::string& id, const std::string& name);
Status hide_library(const std::string& id, bool hidden);
// Puts the named libraries first, in the given order (unknown and repeated ids skipped), then
// the others in their previous registry order.
Status reorder_libraries(const std::vector<std::string>& ids);
// Replaces the library's whole state.
Status save_library_state(const std::string& id, const LibraryState& state);
Result<LibraryState> get_library_state(const std::string& id);

// The registry half of a switch: makes `id` current and saves (also when it already is).
// The caller holds `library_lock` exclusively.
Status make_library_current(const std::string& id);

// The registry half of a removal: refuses to remove the last library (before looking at the
// id), removes every entry with the id, makes the first remaining library current when the
// removed one was, and saves. The caller holds `library_lock` exclusively.
Status unregister_library(const std::string& id);

}  // namespace vyx::config
