// The per-folder directory index the file operations decide sidecars by, and its cache: one
// listing per folder and operation, reused while the folder's stamp (last-write and creation
// time) is unchanged, and updated in place when the operation itself adds or removes files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "metadata/files/sidecar_moves.hpp"
#include "metadata/files/sidecars.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

using sidecars::DirIndex;
// Folder path (as passed) -> its stamp and index.
using DirIndexCache = sidecars::DirListingCache;

// The folder's current index, listed again only when its stamp changed or is missing. The
// pointer stays valid while the cache entry lives.
Result<const DirIndex*> ensure_dir_index(DirIndexCache& cache, const fs::path& dir);

// After `media` and its new sidecars were created by this operation: adds them to the cached
// index of their folder (when there is one) and takes the folder's new stamp.
void note_new_files_in_dir_index(DirIndexCache& cache, const fs::path& media, const std::vector<fs::path>& xmp);

// After paths were created, moved or removed: each cached entry of their folders is made to say
// whether the path exists now, and takes the folder's new stamp.
void refresh_dir_index_paths(DirIndexCache& cache, const std::vector<fs::path>& paths);

// Folder listings made by `ensure_dir_index` in this process (tests count them).
std::uint64_t dir_index_listings();

}  // namespace vyx::fileops
