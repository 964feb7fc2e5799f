// Per-album coordination between scans, folder syncs, thumbnail batches and album edits:
//   - sync locks: one mutex per album id, shared by everyone who asks for that id, serialising
//     the short registration and database steps (never long work);
//   - the removal map: album id -> number of pending removals or edits; scans refuse such an
//     album and syncs stop for it;
//   - the scanning set: albums whose scan is registered.
// Each registry has its own mutex, held only for the map operation; a registry mutex may be
// taken while a sync lock is held, never the reverse.
//
// `AlbumRegistries` is one set of the three (tests make their own); the free functions work on
// the process-wide set.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vyx::utils {

using AlbumSyncLock = std::shared_ptr<std::mutex>;

class AlbumRegistries {
 public:
  // The album's lock, made on first request; later requests get the same one.
  AlbumSyncLock album_sync_lock(std::int64_t album_id);
  // Forgets the album's lock; holders keep theirs, the next request makes a new one.
  void drop_album_sync_lock(std::int64_t album_id);

  void mark_album_removal(std::int64_t album_id);
  // Count 2 or more: one less; 1: the entry goes; none: nothing.
  void release_album_removal(std::int64_t album_id);
  bool is_album_being_removed(std::int64_t album_id) const;

  bool is_album_scanning(std::int64_t album_id) const;
  void unmark_album_scanning(std::int64_t album_id);

  // Registers a scan under the album's sync lock: "Album {} is being removed" while a removal or
  // edit is pending, "Album {} is already being scanned" when registered already.
  Status register_album_scan(std::int64_t album_id);

  // Polls every 10 ms, for at most 30 s, until no scan of the album is registered; then fails
  // with "Timed out waiting for album {} scan to finish".
  Status wait_for_album_scan_idle(std::int64_t album_id, const Clock& clock) const;

 private:
  std::mutex locks_mutex_;
  std::map<std::int64_t, AlbumSyncLock> locks_;
  mutable std::mutex removal_mutex_;
  std::map<std::int64_t, std::uint32_t> removals_;
  mutable std::mutex scan_mutex_;
  std::set<std::int64_t> scanning_;
};

inline constexpr std::chrono::milliseconds kScanIdlePoll{10};
inline constexpr std::chrono::milliseconds kScanIdleTimeout{30'000};

// A registered scan; unregisters when it goes out of scope (also on failure paths).
class AlbumScanGuard {
 public:
  AlbumScanGuard() = default;
  AlbumScanGuard(AlbumRegistries& r, std::int64_t album_id) : r_(&r), id_(album_id) {}
  AlbumScanGuard(AlbumScanGuard&& o) noexcept : r_(std::exchange(o.r_, nullptr)), id_(o.id_) {}
  AlbumScanGuard& operator=(AlbumScanGuard&& o) noexcept;
  ~AlbumScanGuard();
  std::int64_t album_id() const { return id_; }

 private:
  AlbumRegistries* r_ = nullptr;
  std::int64_t id_ = 0;
};
Result<AlbumScanGuard> register_album_scan_guarded(AlbumRegistries& r, std::int64_t album_id);

// A pending removal or edit; releases its mark when it goes out of scope.
class AlbumRemovalGuard {
 public:
  AlbumRemovalGuard(AlbumRegistries& r, std::int64_t album_id);
  AlbumRemovalGuard(AlbumRemovalGuard&& o) noexcept : r_(std::exchange(o.r_, nullptr)), id_(o.id_) {}
  AlbumRemovalGuard(const AlbumRemovalGuard&) = delete;
  AlbumRemovalGuard& operator=(const AlbumRemovalGuard&) = delete;
  AlbumRemovalGuard& operator=(AlbumRemovalGuard&&) = delete;
  ~AlbumRemovalGuard();

 private:
  AlbumRegistries* r_;
  std::int64_t id_;
};

// The process-wide registries.
AlbumRegistries& album_registries();
inline AlbumSyncLock album_sync_lock(std::int64_t id) { return album_registries().album_sync_lock(id); }
inline void drop_album_sync_lock(std::int64_t id) { album_registries().drop_album_sync_lock(id); }
inline void mark_album_removal(std::int64_t id) { album_registries().mark_album_removal(id); }
inline void release_album_removal(std::int64_t id) { album_registries().release_album_removal(id); }
inline bool is_album_being_removed(std::int64_t id) { return album_registries().is_album_being_removed(id); }
inline bool is_album_scanning(std::int64_t id) { return album_registries().is_album_scanning(id); }
inline void unmark_album_scanning(std::int64_t id) { album_registries().unmark_album_scanning(id); }

}  // namespace vyx::utils
