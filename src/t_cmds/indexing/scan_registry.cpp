/*
 * Keeps, for each running scan, the set of files whose metadata failed, and answers whether a
 * folder sync has to stop. A scan registers and holds a handle; failures recorded under the same
 * database file and album land in the set that the handle counts. The map and each set have their
 * own mutex.
 */
#include "t_cmds/indexing/scan_registry.hpp"

#include "t_sqlite/tag_checks.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

MetadataFailureRegistry::Handle& MetadataFailureRegistry::Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    // Drops the registration held so far first, else its set would stay in the registry with no
    // handle to remove it.
    release();
    registry_ = std::exchange(o.registry_, nullptr);
    key_ = std::move(o.key_);
    set_ = std::move(o.set_);
  }
  return *this;
}

std::uint64_t MetadataFailureRegistry::Handle::count() const {
  if (!set_) return 0;
  std::lock_guard lock(set_->mutex);
  return set_->file_ids.size();
}

// Can be called repeatedly. The set stays with the handle, so count() still works afterwards. The
// registry must outlive its registered handles.
void MetadataFailureRegistry::Handle::release() {
  if (registry_) registry_->unregister(key_, set_);
  registry_ = nullptr;
}

MetadataFailureRegistry::Handle MetadataFailureRegistry::register_scan(const std::string& db_file,
                                                                       std::int64_t album_id) {
  auto set = std::make_shared<Set>();
  Key key{db_file, album_id};
  {
    std::lock_guard lock(mutex_);
    sets_[key] = set;
  }
  return Handle(this, std::move(key), std::move(set));
}

bool MetadataFailureRegistry::any() const {
  std::lock_guard lock(mutex_);
  return !sets_.empty();
}

void MetadataFailureRegistry::record(const std::string& db_file, std::int64_t album_id, std::int64_t file_id) {
  std::shared_ptr<Set> set;
  {
    std::lock_guard lock(mutex_);
    auto it = sets_.find({db_file, album_id});
    if (it == sets_.end()) return;
    // The shared pointer keeps the set alive if the scan unregisters meanwhile, and lets the map's
    // lock go before the set's is taken.
    set = it->second;
  }
  std::lock_guard lock(set->mutex);
  set->file_ids.insert(file_id);
}

void MetadataFailureRegistry::unregister(const Key& key, const std::shared_ptr<Set>& set) {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(key);
  // Compares the set as well as the key, so an older handle cannot remove the entry of a newer
  // scan.
  if (it != sets_.end() && it->second == set) sets_.erase(it);
}

void MetadataFailureRegistry::record_file(const sqlite::Connection& c, std::int64_t file_id) {
  // Spares the database lookup for each file while no scan is running.
  if (!any()) return;
  if (auto key = db::album_scan_key_of_file(c, file_id)) record(key->db_file, key->album_id, file_id);
}

bool is_sync_stale(std::uint64_t generation, std::int64_t album_id) {
  // Returns before the scan test too, so a sync started with 0 is not stopped by a scan of its
  // album.
  if (generation == 0) return false;
  if (generation != utils::library_generation()) return true;
  return utils::is_album_scanning(album_id);
}

Result<FolderMtimeSyncResult> album_scan_busy_error(bool busy) {
  if (busy) return fail(std::string(kAlbumScanBusy));
  return FolderMtimeSyncResult{};
}

}  // namespace vyx::indexing
