// The background folder synchronisation after start-up and after each library switch: every
// stored folder whose modification time on disk changed, or whose Live Photo pairing is older
// than the current scanner, gets its subfolders walked and its files reconciled; new subfolders
// are reconciled in the same run, depth first. It gives way at once when a newer sync starts or
// an indexing scan takes the album, and then sends nothing. It stays with the library it started
// in: each folder's work runs under the library lock after checking the database, so a switch
// makes the run stale instead of writing into the other library. Folders that vanished from disk
// are never removed here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "t_cmds/indexing/folder_sync_result.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/progress.hpp"

namespace vyx::indexing {

// Sends "album-folder-paths-migrated", the thumbnail jobs, "library-folder-sync-finished" and
// "library-total-refreshed" through `emit`; failures go to standard error.
void sync_dirty_folders_by_mtime(const IndexingServices& services, std::uint64_t generation, const EmitEvent& emit);

// Runs before each pending folder is handled (tests switch the library there).
void set_mtime_sync_hook(std::function<void(const std::string& folder_path)> before_folder);

}  // namespace vyx::indexing
