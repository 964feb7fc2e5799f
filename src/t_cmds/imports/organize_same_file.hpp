// Whether a file to import is already present: the same bytes, and the same sidecars (the
// Apple and XMP sidecars beside each by name, and the XMP sidecars that belong to each), each
// pair compared byte for byte. A cancel request makes the answer false.
#pragma once
#include <atomic>
#include <filesystem>

#include "core/error.hpp"
#include "metadata/files/sidecars.hpp"
#include "t_cmds/fileops/dir_index.hpp"

namespace vyx::imports {

struct SameFileIndexes {
  sidecars::DirIndexCache& companions;     // names of each folder, for the sidecars beside a file
  fileops::DirIndexCache& sidecar_index;   // the XMP rules' folder index
};

Result<bool> paths_refer_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b,
                                      const std::atomic<bool>& cancel, SameFileIndexes indexes);

}  // namespace vyx::imports
