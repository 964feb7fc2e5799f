// One album folder brought up to date on demand. The mtime mode (the user opens a folder) is
// cheap when nothing changed; the refresh mode (the user asks for it) also walks and repairs the
// whole subtree, brings the files of every folder in it up to date, removes rows of vanished
// subfolders and reports a problem (a file that cannot be read among them) in `refresh_error`
// instead of failing. Both hold the album's sync lock for the whole call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/folder_sync_result.hpp"

namespace vyx::indexing {

enum class SingleFolderMode { mtime, refresh };

// `folder_id` is the caller's (mtime mode); the stored id of the path wins over it.
Result<FolderMtimeSyncResult> sync_single_folder(const IndexingServices& services, std::int64_t album_id,
                                                 SingleFolderMode mode,
                                                 std::optional<std::int64_t> folder_id, const std::string& folder_path,
                                                 bool group_raw_jpeg_pairs);

}  // namespace vyx::indexing
