/*
 * Turns one stat of a path, taken without following links, into the name, kind, times, size and
 * identity that folder rows are built from; a failed stat is passed on as the error.
 */
#include "t_sqlite/folder_info.hpp"

#include <chrono>

#include "platform/file_info.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

std::int64_t unix_seconds(platform::FileTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<FolderInfo> read_folder_info(const std::string& path) {
  auto entry = platform::stat_path(path, platform::Follow::no_links);
  if (!entry) return fail(entry.error());
  FolderInfo info;
  info.path = path;
  info.name = utils::file_name_string(path);
  info.kind = entry->kind == platform::EntryKind::directory ? "dir" : "";
  // Without a creation time from the platform the field stays empty, not 0.
  if (entry->created) info.created_at = unix_seconds(*entry->created);
  info.modified_at = unix_seconds(entry->modified);
  info.size = static_cast<std::int64_t>(entry->size);
  info.identity = platform::identity_value(entry->identity);
  return info;
}

}  // namespace vyx::db
