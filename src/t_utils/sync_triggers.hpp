// Triggers of background work that other subsystems carry out:
//   - the folder-sync generation: each start of the background folder synchronisation raises it
//     and hands the new value to that run, which stops as soon as the counter moves on;
//   - the process-wide RAW+JPEG pairing setting (unset until `reconcile_raw_jpeg_pairs` stores
//     one), read and held across one folder's pairing or unpairing;
//   - the start of the per-file thumbnail task for a file a sync found in need of work.
// The work itself lives elsewhere (indexing, rows, thumbnails): its owners wire it in through
// `SyncTargets`. `BackgroundSync` is one set of this state (tests make their own); the free
// functions use the process-wide one.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace vyx::utils {

// One file for the thumbnail task (a folder sync's `SyncThumbnailJob`).
struct ThumbnailWorkItem {
  std::string file_path;
  std::int64_t file_id = 0;
  std::int32_t file_type = 0;
  std::int64_t album_id = 0;
  std::int32_t orientation = 1;  // 1 when the file has none
  bool invalidate = false;
  // The library the file's row belongs to; empty: the one current when the file is queued.
  std::string library_id;
};

// The seams: each is set by the module that owns the work (the application builder captures
// the application handle in them). Unset targets make the trigger do nothing (or, for pairing,
// fail with "RAW+JPEG pairing is not available").
struct SyncTargets {
  // Indexing: synchronise the current library's folders whose mtime changed; stop between steps
  // once `folder_sync_generation()` != generation. Runs on the blocking pool.
  std::function<void(std::uint64_t generation)> sync_dirty_folders_by_mtime;
  // Thumbnails: make the file's thumbnail, emit `thumbnail_ready`, go on to the embedding.
  // Runs on the asynchronous runtime.
  std::function<void(const ThumbnailWorkItem&)> emit_thumbnail_ready_batch;
  // Indexing / rows: pair or unpair the folder's RAW+JPEG files; the number of rows changed.
  std::function<Result<std::int64_t>(std::int64_t folder_id)> pair_raw_jpeg;
  std::function<Result<std::int64_t>(std::int64_t folder_id)> unpair_raw_jpeg_in_folder;
};

class BackgroundSync {
 public:
  explicit BackgroundSync(rt::Runtime& runtime) : runtime_(&runtime) {}

  void set_targets(SyncTargets targets);

  std::uint64_t folder_sync_generation() const { return generation_.load(); }
  // Raises the generation and starts the folder sync with the new value on the blocking pool,
  // without waiting. Returns the run's generation.
  std::uint64_t start_folder_mtime_sync();

  // Stores the pairing setting (`reconcile_raw_jpeg_pairs`); waits for a running pairing.
  void set_raw_jpeg_pairing_enabled(bool enabled);
  std::optional<bool> raw_jpeg_pairing_enabled() const;
  // Pairs (setting on, or unset and default on) or unpairs the folder, holding the setting's
  // lock until the operation returns.
  Result<std::int64_t> sync_raw_jpeg_pairing(std::int64_t folder_id, bool default_enabled);
  // Runs `fn` while holding the setting's lock (a reconcile keeps it across its whole run).
  void with_pairing_setting(const std::function<void(std::optional<bool>& setting)>& fn);

  // Starts the thumbnail task for one file on the asynchronous runtime; does not wait.
  void spawn_thumbnail_ready_task(ThumbnailWorkItem item);

 private:
  SyncTargets targets() const;

  rt::Runtime* runtime_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex pairing_mutex_;
  std::optional<bool> pairing_enabled_;
  mutable std::mutex targets_mutex_;
  SyncTargets targets_;
};

// The process-wide state, on the shared runtime.
BackgroundSync& background_sync();
inline std::uint64_t folder_sync_generation() { return background_sync().folder_sync_generation(); }
// The name the indexing subsystem knows the counter by.
inline std::uint64_t library_generation() { return folder_sync_generation(); }
inline std::uint64_t start_folder_mtime_sync() { return background_sync().start_folder_mtime_sync(); }
inline Result<std::int64_t> sync_raw_jpeg_pairing(std::int64_t folder_id, bool default_enabled) {
  return background_sync().sync_raw_jpeg_pairing(folder_id, default_enabled);
}
inline void spawn_thumbnail_ready_task(ThumbnailWorkItem item) {
  background_sync().spawn_thumbnail_ready_task(std::move(item));
}
// The name the indexing subsystem knows it by.
inline void spawn_thumbnail_ready_batch(ThumbnailWorkItem item) { spawn_thumbnail_ready_task(std::move(item)); }

}  // namespace vyx::utils
