// Moving the thumbnail cache to a folder the user chose ("<folder>/vyx-thumbnail-cache") or back
// to the default one. A move copies, never moves: album folders are copied into a staging folder
// of the new root, flushed, renamed into place, the configuration is switched, and only then are
// the old copies deleted. A record in the new root (cache_journal.hpp) lets the next move finish
// or undo a move that was stopped; a failure or a cancel before the switch undoes the copy and
// leaves the old cache as it was. Nothing outside the album folders of a thumbnail root is ever
// deleted, and the user's files are never touched.
//
// The move holds the current-library lock and the thumbnail cache lock exclusively for its whole
// run, so no thumbnail is written meanwhile. One move at a time (`cache_operation_slot`); its
// cancel flag is 0 while running, 1 once a cancel was asked, 2 once the move committed.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"

namespace vyx::cache {

inline constexpr std::string_view kSourceUnavailableCode = "SOURCE_UNAVAILABLE";
inline constexpr std::string_view kCancelledCode = "CANCELLED";
inline constexpr std::string_view kOperationFailedCode = "OPERATION_FAILED";

inline constexpr std::string_view kMoveCancelled = "Cache migration cancelled.";
inline constexpr std::string_view kMoveAlreadyRunning = "A cache migration is already running.";
inline constexpr std::string_view kCacheBusy = "Thumbnail cache is busy. Please retry after current operations finish.";
inline constexpr std::string_view kMoveSourceUnavailable = "The custom thumbnail cache location is unavailable.";
inline constexpr std::string_view kTargetNotEmpty =
    "Choose an empty vyx-thumbnail-cache directory to avoid overwriting existing files.";
inline constexpr std::string_view kLinkedTarget = "The cache destination must not be a symbolic link.";

struct CacheProgress {
  std::string phase;  // "counting", "copying", "finishing", "rolling_back", "rolled_back"
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

struct CacheChangeResult {
  std::string path;
  bool custom = false;
  std::vector<std::string> cleanup_warnings;
};

struct CacheChangeError {
  std::string code;  // one of the three codes above
  std::string message;
};

template <class T>
using CacheResult = std::expected<T, CacheChangeError>;

enum CancelState : int { kMoveRunning = 0, kMoveCancelRequested = 1, kMoveCommitted = 2 };
using CancelFlag = std::atomic<int>;

// Where a test may stop the process (or watch) during a move; `n` counts files for file_copied.
enum class MovePoint {
  pending_written,    // the record's temporary is complete, not yet renamed
  journal_committed,  // the record is in place
  file_copied,        // n files are in staging
  tree_renamed,       // n album folders are in place
  committed,          // the cancel flag reads 2; the configuration is unchanged
  config_saved,       // the configuration names the new root; the old copies are all there
  old_tree_deleted,   // n old album folders are gone
};

struct CacheMoveRequest {
  std::optional<std::string> new_dir;  // absent: back to the default location
  bool allow_missing_source = false;
};

struct CacheMoveHooks {
  std::function<void(const CacheProgress&)> progress;  // send failures are the sender's
  const Clock* clock = nullptr;                        // copy-progress spacing and lock retries
  std::function<void(MovePoint, std::uint64_t n)> at;
};

// The one running move: its id and cancel flag. Claimed by the command, cleared by the guard.
class CacheOperationSlot {
 public:
  class Guard {
   public:
    explicit Guard(CacheOperationSlot* slot) : slot_(slot) {}
    Guard(Guard&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (slot_) slot_->clear();
    }

   private:
    CacheOperationSlot* slot_;
  };
  struct Claim {
    std::shared_ptr<CancelFlag> cancel;
    Guard guard;
  };

  // "A cache migration is already running." while one is registered.
  CacheResult<Claim> claim(std::string operation_id);
  // 0 → 1 for the running move of that id; false otherwise.
  bool cancel(std::string_view operation_id);
  bool busy() const;

 private:
  void clear();
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
  std::shared_ptr<CancelFlag> cancel_;
};

CacheOperationSlot& cache_operation_slot();
// `cancel_thumbnail_cache_migration`.
bool cancel_thumbnail_cache_migration(std::string_view operation_id);

// CANCELLED "Cache migration cancelled." once a cancel was asked (flag 1).
std::optional<CacheChangeError> cache_migration_cancelled(const CancelFlag& flag);

// The whole move, blocking: waits for the current-library lock by tries every 50 ms (a cancel
// ends the wait), relocates, lets go of the lock.
CacheResult<CacheChangeResult> move_thumb_cache_blocking(const CacheMoveRequest& request, CancelFlag& cancel,
                                                         const CacheMoveHooks& hooks);
// The move itself; the caller holds the current-library lock exclusively.
CacheResult<CacheChangeResult> relocate_thumbnail_cache(const CacheMoveRequest& request, CancelFlag& cancel,
                                                        const CacheMoveHooks& hooks);
// How many files a move of the current cache would copy.
CacheResult<std::uint64_t> migrate_thumb_cache_blocking();

}  // namespace vyx::cache
