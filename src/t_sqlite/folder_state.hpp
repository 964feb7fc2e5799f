// Per-folder state that the folder syncs keep in the library database, and the one reader the
// folder tree needs of it:
//   - the subfolder-state cache: the folder's modification time at its last sync and whether
//     it had a visible subfolder then (`afolders.modified_at`, `afolders.has_subfolders`), read
//     for many paths at once in batches that stay well inside SQLite's parameter limit;
//   - writing that pair after a sync;
//   - the Live Photo pairing scanner version per folder (`folder_scan_state`): a folder whose
//     pairing ran with an older scanner (or never) is stale and is paired again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

struct SubfolderState {
  std::optional<std::int64_t> modified_at;  // Unix seconds at the last sync
  bool has_subfolders = false;
};

inline constexpr std::size_t kSubfolderStateBatch = 500;

// path -> stored state, for the paths whose flag is known; queried kSubfolderStateBatch paths
// at a time.
Result<std::map<std::string, SubfolderState>> load_subfolder_states(const sqlite::Connection& c,
                                                                    std::span<const std::string> paths);
Result<std::map<std::string, SubfolderState>> load_subfolder_states(std::span<const std::string> paths);

// Stores one folder's modification time and subfolder flag after a sync, in one transaction.
Status update_folder_mtime(std::int64_t album_id, const std::string& path, std::optional<std::int64_t> modified_at,
                           bool has_subfolders);

inline constexpr std::string_view kLivePhotoPairingScanner = "live_photo_pairing";
inline constexpr std::int64_t kLivePhotoPairingVersion = 5;

// True when the folder's pairing row is missing or older than the current scanner version.
Result<bool> is_folder_pairing_stale(std::int64_t folder_id);
// Records that the folder was paired by the current scanner version (time in Unix ms).
Status set_folder_scan_version(std::int64_t folder_id, const Clock& clock = system_clock());

}  // namespace vyx::db
