/*
 * Keeps the unreachable album ids and the generation behind one mutex, so a writer's generation
 * check and its change to the set are one step. A refresher reads the generation, tests folders
 * without the lock, then hands both back.
 */
#include "t_utils/accessibility_cache.hpp"

namespace vyx::utils {

std::uint64_t AlbumAccessCache::album_access_generation() const {
  std::lock_guard g(mutex_);
  return generation_;
}

bool AlbumAccessCache::is_album_accessible_cached(std::int64_t album_id) const {
  std::lock_guard g(mutex_);
  return !inaccessible_.contains(album_id);
}

std::set<std::int64_t> AlbumAccessCache::inaccessible_albums() const {
  std::lock_guard g(mutex_);
  return inaccessible_;
}

void AlbumAccessCache::invalidate_for_library_switch() {
  std::lock_guard g(mutex_);
  ++generation_;
  inaccessible_.clear();
}

bool AlbumAccessCache::store_refresh(std::set<std::int64_t> inaccessible, std::uint64_t generation) {
  std::lock_guard g(mutex_);
  // A refresh that read generation 3 before a switch raised it to 4 is dropped here, leaving the
  // set as it was.
  if (generation != generation_) return false;
  inaccessible_ = std::move(inaccessible);
  return true;
}

bool AlbumAccessCache::update_album(std::int64_t album_id, bool accessible, std::uint64_t generation) {
  std::lock_guard g(mutex_);
  if (generation != generation_) return false;
  if (accessible) inaccessible_.erase(album_id);
  else inaccessible_.insert(album_id);
  return true;
}

AlbumAccessCache& album_access_cache() {
  static AlbumAccessCache cache;
  return cache;
}

}  // namespace vyx::utils
