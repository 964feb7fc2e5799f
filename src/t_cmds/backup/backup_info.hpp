// "backup-info.json": the archive's description. Written pretty-printed (two-space indent, keys
// in alphabetical order) with, for each library, its registry name, the size of its database
// and the name of its entry. Entry names come from the library names made safe for a file name;
// when two libraries give the same one ("a/b" and "a_b"), the later gets a number, so every
// library listed can be restored. Archives written before entry names were recorded lack them;
// a restore then finds a library's entry by its safe name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::backup {

inline constexpr std::string_view kInfoEntry = "backup-info.json";
inline constexpr std::string_view kConfigEntry = "app-config.json";
inline constexpr std::string_view kDbSuffix = ".db";

struct InfoLibrary {
  std::string name;
  std::int64_t db_size = 0;
  std::optional<std::string> entry_name;  // e.g. "My Photos.db"
};

struct BackupInfo {
  std::int64_t created_at = 0;
  std::vector<InfoLibrary> libraries;
};

// "{safe name}.db" for each name in order, the later of two equal ones as "{safe name}_{n}.db"
// with the smallest n from 2 that is still free.
std::vector<std::string> assign_entry_names(const std::vector<std::string>& library_names);

Result<std::string> serialize_backup_info(const BackupInfo& info);
// The libraries and their entry names; the failure is the reader's text.
Result<BackupInfo> parse_backup_info(std::string_view text);

}  // namespace vyx::backup
