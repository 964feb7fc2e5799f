/*
 * Serialises work per file id through one process-wide set: acquiring blocks until the id is
 * absent and then inserts it, releasing erases it and wakes the waiters.
 */
#include "t_cache_storage/thumbnail_in_progress.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace vyx::cache {

namespace {

struct InProgress {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::int64_t> ids;
};

InProgress& THUMBNAIL_IN_PROGRESS() {
  static auto* set = new InProgress;
  return *set;
}

}  // namespace

InProgressKey acquire_in_progress_key(std::int64_t file_id) {
  auto& s = THUMBNAIL_IN_PROGRESS();
  std::unique_lock lock(s.mutex);
  const bool waited = s.ids.contains(file_id);
  s.changed.wait(lock, [&] { return !s.ids.contains(file_id); });
  s.ids.insert(file_id);
  return InProgressKey(file_id, waited);
}

void InProgressKey::release() {
  // A moved-from or already released key stops here, so it cannot erase an id that another holder
  // has acquired since.
  if (!held_) return;
  held_ = false;
  auto& s = THUMBNAIL_IN_PROGRESS();
  {
    std::lock_guard lock(s.mutex);
    s.ids.erase(file_id_);
  }
  // One condition variable serves every id, so waking a single thread could pick one that waits
  // for a different file.
  s.changed.notify_all();
}

bool is_in_progress(std::int64_t file_id) {
  auto& s = THUMBNAIL_IN_PROGRESS();
  std::lock_guard lock(s.mutex);
  return s.ids.contains(file_id);
}

}  // namespace vyx::cache
