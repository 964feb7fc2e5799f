// The file rows of one folder made to match what lies directly inside it on disk: rows for new
// files, changed files refreshed, a file renamed in place keeps its row (found by its identity,
// so its marks, tags and thumbnail stay), rows of files that are gone removed (never while the
// album root or the folder cannot be reached), rows the album's filters hide kept, and the
// folder's Live Photo pairs brought up to date. The caller holds the album's sync lock and starts
// the returned thumbnail jobs.
//
// On Linux an inode number is often given to a new file right after another was deleted, so an
// identity match counts as a rename only when the old name is gone from the folder and, when
// both are known, the stored creation time equals the file's birth time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

using SyncThumbnailJob = utils::ThumbnailWorkItem;

struct FolderSyncOutcome {
  std::vector<SyncThumbnailJob> thumbnail_jobs;
  std::uint32_t new_file_count = 0, updated_file_count = 0, deleted_file_count = 0, rename_count = 0, failed_count = 0;
};

inline constexpr std::string_view kFolderInaccessible = "Folder became inaccessible during sync: {}";

// `generation` 0 never goes stale; a stale call answers an empty outcome, keeping what it wrote.
// `repair` asks for a full Live Photo re-pairing and the scanner version mark.
Result<FolderSyncOutcome> sync_folder(const IndexingServices& services, std::int64_t folder_id, std::int64_t album_id,
                                      const std::string& folder_path, std::uint64_t generation, bool repair);

// Runs after the listing, before the removal of missing files (tests change the disk there).
void set_folder_sync_hook(std::function<void(const std::string& folder_path)> before_removal);

}  // namespace vyx::indexing
