/*
 * Starts background work through callbacks that other modules install, and guards the state these
 * triggers share. Callbacks are copied out under their own lock and called after it is released,
 * so a callback may replace the targets without deadlock. The pairing setting has a separate lock
 * that stays held while a pairing operation runs.
 */
#include "t_utils/sync_triggers.hpp"

namespace vyx::utils {

void BackgroundSync::set_targets(SyncTargets targets) {
  std::lock_guard g(targets_mutex_);
  targets_ = std::move(targets);
}

SyncTargets BackgroundSync::targets() const {
  std::lock_guard g(targets_mutex_);
  return targets_;
}

std::uint64_t BackgroundSync::start_folder_mtime_sync() {
  // fetch_add returns the old value, so the first start yields 1. The counter moves even when no
  // target is set.
  std::uint64_t generation = generation_.fetch_add(1) + 1;
  if (auto run = targets().sync_dirty_folders_by_mtime) {
    runtime_->spawn_blocking_detached("sync_dirty_folders_by_mtime",
                                      [run = std::move(run), generation] { run(generation); });
  }
  return generation;
}

void BackgroundSync::set_raw_jpeg_pairing_enabled(bool enabled) {
  std::lock_guard g(pairing_mutex_);
  pairing_enabled_ = enabled;
}

std::optional<bool> BackgroundSync::raw_jpeg_pairing_enabled() const {
  std::lock_guard g(pairing_mutex_);
  return pairing_enabled_;
}

// The mutex is not recursive: `fn` must use the reference it is given and not call the other
// pairing methods of this object.
void BackgroundSync::with_pairing_setting(const std::function<void(std::optional<bool>&)>& fn) {
  std::lock_guard g(pairing_mutex_);
  fn(pairing_enabled_);
}

Result<std::int64_t> BackgroundSync::sync_raw_jpeg_pairing(std::int64_t folder_id, bool default_enabled) {
  SyncTargets t = targets();
  std::lock_guard g(pairing_mutex_);
  bool enabled = pairing_enabled_.value_or(default_enabled);
  const auto& op = enabled ? t.pair_raw_jpeg : t.unpair_raw_jpeg_in_folder;
  if (!op) return fail("RAW+JPEG pairing is not available");
  return op(folder_id);
}

void BackgroundSync::spawn_thumbnail_ready_task(ThumbnailWorkItem item) {
  if (auto run = targets().emit_thumbnail_ready_batch) {
    runtime_->spawn("emit_thumbnail_ready_batch",
                    [run = std::move(run), item = std::move(item)] { run(item); });
  }
}

BackgroundSync& background_sync() {
  static BackgroundSync sync(rt::shared());
  return sync;
}

}  // namespace vyx::utils
