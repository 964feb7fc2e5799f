// The folder rows directly below one album folder, kept in step with its subfolders on disk:
// rows for new subfolders, a subfolder that moved within the album (same identity, its old path
// gone) takes its stored subtree along instead of being indexed again, and with `remove_missing`
// the rows of vanished subfolders go, with their files' thumbnails. Files are not touched.
// Hidden (dot-named) entries, links and excluded folders are left out; a name that is not valid
// UTF-8 is skipped with a line on standard error, since such a path could not be opened again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/indexing/folder_sync_result.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::indexing {

struct FolderWalkOutcome {
  std::vector<db::AFolder> new_folders;     // in creation order
  std::vector<std::string> subfolder_paths; // sorted
  std::uint32_t deleted_folder_count = 0;
  bool has_subfolders = false;
};

// The folder's visible direct subfolders, sorted; a listing error is the answer.
Result<std::vector<std::string>> list_visible_subfolders(const std::string& folder_path,
                                                         const db::Album& album);

Result<FolderWalkOutcome> walk_album_folders(std::int64_t album_id, const std::string& folder_path, bool remove_missing,
                                             std::vector<FolderPathMigration>& migrations);

}  // namespace vyx::indexing
