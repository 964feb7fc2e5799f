/*
 * Keeps three maps by album id, for sync locks, removal marks and running scans, and the guards
 * that undo a mark or registration on scope exit. A scan registers under its album's sync lock,
 * after checking for removal marks. Waiting for idle only polls the scanning set and takes no sync
 * lock.
 */
#include "t_utils/album_registry.hpp"

namespace vyx::utils {

AlbumSyncLock AlbumRegistries::album_sync_lock(std::int64_t album_id) {
  std::lock_guard g(locks_mutex_);
  auto& slot = locks_[album_id];
  // A first request finds the null pointer that operator[] made and fills it under the same lock,
  // so two first callers cannot end up with different mutexes.
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void AlbumRegistries::drop_album_sync_lock(std::int64_t album_id) {
  std::lock_guard g(locks_mutex_);
  locks_.erase(album_id);
}

void AlbumRegistries::mark_album_removal(std::int64_t album_id) {
  std::lock_guard g(removal_mutex_);
  ++removals_[album_id];
}

void AlbumRegistries::release_album_removal(std::int64_t album_id) {
  std::lock_guard g(removal_mutex_);
  auto it = removals_.find(album_id);
  if (it == removals_.end()) return;
  // Marks nest: with two edits pending the count is 2, the first release leaves 1 and scans are
  // still refused until the second erases the entry.
  if (it->second >= 2) --it->second;
  else removals_.erase(it);
}

bool AlbumRegistries::is_album_being_removed(std::int64_t album_id) const {
  std::lock_guard g(removal_mutex_);
  return removals_.contains(album_id);
}

bool AlbumRegistries::is_album_scanning(std::int64_t album_id) const {
  std::lock_guard g(scan_mutex_);
  return scanning_.contains(album_id);
}

void AlbumRegistries::unmark_album_scanning(std::int64_t album_id) {
  std::lock_guard g(scan_mutex_);
  scanning_.erase(album_id);
}

Status AlbumRegistries::register_album_scan(std::int64_t album_id) {
  // The local shared pointer keeps the mutex alive if the map entry is dropped meanwhile, and,
  // declared before `held`, it outlives the unlock.
  AlbumSyncLock lock = album_sync_lock(album_id);
  std::lock_guard held(*lock);
  if (is_album_being_removed(album_id)) return failf("Album {} is being removed", album_id);
  std::lock_guard g(scan_mutex_);
  if (!scanning_.insert(album_id).second) return failf("Album {} is already being scanned", album_id);
  return ok();
}

Status AlbumRegistries::wait_for_album_scan_idle(std::int64_t album_id, const Clock& clock) const {
  const auto deadline = clock.steady_now() + kScanIdleTimeout;
  while (is_album_scanning(album_id)) {
    if (clock.steady_now() >= deadline)
      return failf("Timed out waiting for album {} scan to finish", album_id);
    clock.sleep_for(kScanIdlePoll);
  }
  return ok();
}

AlbumScanGuard& AlbumScanGuard::operator=(AlbumScanGuard&& o) noexcept {
  if (this != &o) {
    if (r_) r_->unmark_album_scanning(id_);
    // Emptying the source leaves one owner, so its destructor cannot unregister the scan a second
    // time.
    r_ = std::exchange(o.r_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

AlbumScanGuard::~AlbumScanGuard() {
  if (r_) r_->unmark_album_scanning(id_);
}

Result<AlbumScanGuard> register_album_scan_guarded(AlbumRegistries& r, std::int64_t album_id) {
  // The guard is built only after registration succeeded; otherwise a refused caller would
  // unregister the scan already running.
  VYX_TRY_STATUS(r.register_album_scan(album_id));
  return AlbumScanGuard(r, album_id);
}

AlbumRemovalGuard::AlbumRemovalGuard(AlbumRegistries& r, std::int64_t album_id) : r_(&r), id_(album_id) {
  r.mark_album_removal(album_id);
}

AlbumRemovalGuard::~AlbumRemovalGuard() {
  if (r_) r_->release_album_removal(id_);
}

AlbumRegistries& album_registries() {
  static AlbumRegistries registries;
  return registries;
}

}  // namespace vyx::utils
