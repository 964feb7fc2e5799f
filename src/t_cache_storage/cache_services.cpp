/*
 * Deletes cache folders and keeps a mutex-guarded set of running regenerations, shared by the
 * whole process.
 */
#include "t_cache_storage/cache_services.hpp"

#include <system_error>

#include "platform/sys_error.hpp"

namespace vyx::cache {

namespace fs = std::filesystem;

Status remove_dir_tree_if_present(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(platform::sys_error(ec.value()).message);
  return ok();
}

bool PendingRegenerations::add(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Testing and inserting happen under one lock, so of two threads adding the same key only one
  // gets true.
  return keys_.insert(key).second;
}

void PendingRegenerations::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

bool PendingRegenerations::empty() const {
  std::lock_guard lock(mutex_);
  return keys_.empty();
}

PendingRegenerations& pending_thumbnail_regenerations() {
  // Never destroyed, so threads still running during exit can use it.
  static PendingRegenerations* set = new PendingRegenerations;  // lives until the process ends
  return *set;
}

}  // namespace vyx::cache
