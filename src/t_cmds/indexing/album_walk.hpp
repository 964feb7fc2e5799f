// The walk of an album's folder tree shared by the indexing job and the folder counts: depth
// first from the root, in the order the file system lists each folder, symbolic links never
// followed (a link is reported, never entered), dot names hidden with everything under them,
// and the album's excluded first-level folders left out with their subtrees. A name that is not
// valid UTF-8 is reported as a plain file of no kind (one line on standard error), never entered.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::indexing {

enum class EntryType { directory, file, symlink, other };

struct WalkEntry {
  std::string path;
  std::size_t depth = 0;  // 0 for the root
  EntryType type = EntryType::other;
  bool valid_name = true;       // false: the name is not UTF-8; handle as a file of no kind
  std::optional<std::string> error;  // the folder or entry could not be read
};

enum class WalkStep { next, skip_subtree, stop };

// Calls `visit` for each visible entry, the root first. Entries with `error` set are reported
// too (their subtree is not entered).
void walk_album_tree(const std::string& root, const std::vector<std::string>& excluded,
                     const std::function<WalkStep(const WalkEntry&)>& visit);

// What the counting walk finds: folders met (the root included), image and RAW files with their
// bytes, videos with their bytes, and every file that is not a sidecar with its bytes.
struct FolderCounts {
  std::uint64_t folders = 0, images = 0, image_bytes = 0, videos = 0, video_bytes = 0, files = 0, file_bytes = 0;
};

// Counts as the indexing job does: the kind mask and the small-image filter apply to files of a
// known kind; unreadable entries are passed over. `cancelled` is asked before each counted
// entry; nothing when it said yes.
std::optional<FolderCounts> count_folder_files(const std::string& root, std::int64_t file_types,
                                               const std::vector<std::string>& excluded,
                                               std::int64_t small_image_filter,
                                               const std::function<bool()>& cancelled = {});

// Size of a file (links not followed), 0 when it cannot be read.
std::int64_t entry_size(const std::string& path);

}  // namespace vyx::indexing
