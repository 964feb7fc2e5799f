/*
 * Keeps one process-wide set of callbacks behind a shared pointer that is loaded and stored
 * atomically. Installing a set fills its empty members from defaults() and then swaps the pointer;
 * indexing_seams() hands out a snapshot that stays valid for as long as the caller holds it. Until
 * a set is installed, folder facts come from read_folder_info.
 */
#include "t_sqlite/seams.hpp"

#include <chrono>
#include <memory>

#include "platform/file_info.hpp"
#include "t_utils/paths.hpp"

namespace vyx::db {

namespace {

// The cast drops the fraction toward zero: 1.9 s after the epoch gives 1, and 1.9 s before it
// gives -1.
std::int64_t unix_seconds(platform::FileTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

IndexingSeams defaults() {
  IndexingSeams s;
  s.folder_info_from_path = read_folder_info;
  s.refresh_file_metadata = [](std::int64_t, const std::string&, UnixMillis) -> Result<MetadataRefresh> {
    return fail("Metadata refresh is not available");
  };
  s.any_scan_running = [] { return false; };
  s.note_file_in_scan = [](const std::string&, std::int64_t, std::int64_t) {};
  return s;
}

// Replaced whole, so a reader keeps the set it loaded while another thread installs a new one.
std::shared_ptr<const IndexingSeams>& current() {
  // Allocated once and never deleted, so code that runs during static destruction can still load
  // it.
  static auto* s = new std::shared_ptr<const IndexingSeams>(std::make_shared<IndexingSeams>(defaults()));
  return *s;
}

}  // namespace

void set_indexing_seams(IndexingSeams seams) {
  IndexingSeams d = defaults();
  // Filled before the set is published, because calling an empty std::function throws; readers can
  // call the members untested.
  if (!seams.folder_info_from_path) seams.folder_info_from_path = d.folder_info_from_path;
  if (!seams.refresh_file_metadata) seams.refresh_file_metadata = d.refresh_file_metadata;
  if (!seams.any_scan_running) seams.any_scan_running = d.any_scan_running;
  if (!seams.note_file_in_scan) seams.note_file_in_scan = d.note_file_in_scan;
  std::atomic_store(&current(), std::shared_ptr<const IndexingSeams>(std::make_shared<IndexingSeams>(std::move(seams))));
}

std::shared_ptr<const IndexingSeams> indexing_seams() { return std::atomic_load(&current()); }

Result<FolderInfo> read_folder_info(const std::string& path) {
  // Links are not followed, so a link to a directory is described as itself and gets an empty
  // kind.
  auto entry = platform::stat_path(path, platform::Follow::no_links);
  if (!entry) return fail(entry.error());
  FolderInfo info;
  info.path = path;
  info.name = utils::file_name_string(path);
  info.kind = entry->kind == platform::EntryKind::directory ? "dir" : "";
  if (entry->created) info.created_at = unix_seconds(*entry->created);
  info.modified_at = unix_seconds(entry->modified);
  info.size = static_cast<std::int64_t>(entry->size);
  info.identity = platform::identity_value(entry->identity);
  return info;
}

}  // namespace vyx::db
