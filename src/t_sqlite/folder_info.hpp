// The facts of one entry on disk that a folder or file row is made from, and what a metadata
// refresh of one file gives back (the refresh itself is indexing's).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

struct FolderInfo {
  std::optional<std::int64_t> created_at;   // Unix seconds
  std::optional<std::int64_t> modified_at;  // Unix seconds
  std::string path;
  std::string name;   // the final component
  std::string kind;   // "dir" for a directory that is not a link
  std::int64_t size = 0;      // bytes
  std::int64_t identity = 0;  // 0 when none could be read
};

struct MetadataRefresh {
  AFile file;
  std::optional<std::string> warning;
};

// The folder facts of a path, read with the platform layer (links not followed).
Result<FolderInfo> read_folder_info(const std::string& path);

}  // namespace vyx::db
