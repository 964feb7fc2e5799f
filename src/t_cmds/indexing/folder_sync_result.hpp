// What a folder synchronisation reports: the counters of one run (or of one folder command) and
// the folder rows it moved to a new path. `FolderMtimeSyncResult` goes to the interface with
// snake_case keys, `refresh_error` only when a refresh recorded one; `FolderPathMigration` with
// camelCase keys (their JSON forms: folder_sync_result_json.hpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace vyx::indexing {

struct FolderPathMigration {
  std::int64_t album_id = 0;
  std::string old_path, new_path;
};

struct FolderMtimeSyncResult {
  std::uint32_t dirty_folder_count = 0;
  std::uint32_t new_folder_count = 0;
  std::uint32_t new_file_count = 0;
  std::uint32_t updated_file_count = 0;
  std::uint32_t deleted_file_count = 0;
  std::uint32_t rename_count = 0;
  std::uint32_t deleted_folder_count = 0;
  std::vector<FolderPathMigration> folder_path_migrations;
  std::optional<std::string> refresh_error;
};

}  // namespace vyx::indexing
