// What the row operations need of library indexing (folder facts from the disk, the metadata
// refresh of one file, the registry of running album scans). Indexing installs its own; until
// then the folder facts come straight from the file system and the other two do nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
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

struct IndexingSeams {
  std::function<Result<FolderInfo>(const std::string& path)> folder_info_from_path;
  std::function<Result<MetadataRefresh>(std::int64_t file_id, const std::string& path, UnixMillis scan_time)>
      refresh_file_metadata;
  // Adds a file id to the set of a running scan of (database file, album); false when no scan
  // of that album runs. `any_scan_running` is the cheap test made first.
  std::function<bool()> any_scan_running;
  std::function<void(const std::string& db_file, std::int64_t album_id, std::int64_t file_id)> note_file_in_scan;
};

// Installs the seams; empty members keep the defaults.
void set_indexing_seams(IndexingSeams seams);
std::shared_ptr<const IndexingSeams> indexing_seams();

// The default folder facts, read with the platform layer.
Result<FolderInfo> read_folder_info(const std::string& path);

}  // namespace vyx::db
