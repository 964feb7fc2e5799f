// Where the thumbnail cache lives. The root is the configuration's `thumbnail_cache_dir` when one
// is set, else the local cache folder (the application-data folder, which also holds the
// configuration and the library databases by default). Below the root each library has a folder
// named by its id.
//
// The configured folder is read once and kept (only a completed cache move changes it), but it
// is tested on every call: an unreachable custom root is an error, never a silent fall-back to
// the default folder, so thumbnails are not scattered across two places while a drive is away.
//
// `lock_thumbnail_cache` is the shared side of the lock over the cache's contents: everything
// that writes, measures or deletes cache files holds it; a cache move takes it exclusively.
// Take it before `resolve_thumbnail_root`. Neither may be called with the config lock held.
#pragma once
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::cache {

inline constexpr std::string_view kLocalCacheDirUnavailable = "Failed to get the local cache directory";
inline constexpr std::string_view kCustomRootUnavailable =
    "The custom thumbnail cache location is unavailable. Reconnect the drive before using or moving this cache.";
inline constexpr std::string_view kRootLockUnavailable = "Thumbnail root lock is unavailable.";
inline constexpr std::string_view kCacheLockUnavailable = "Thumbnail cache lock is unavailable.";

// The local cache folder (the application-data folder); created nowhere here.
Result<std::filesystem::path> get_local_cache_dir();

// The thumbnail root in use (see the file comment).
Result<std::filesystem::path> resolve_thumbnail_root();

// The configured custom root as last loaded: nullopt before the first load.
struct RootCell {
  bool loaded = false;
  std::optional<std::string> custom;  // absent: the default root
};
RootCell thumbnail_root_cell();
// A completed cache move records the new root (absent: back to the default).
void set_thumbnail_root(std::optional<std::string> custom);
// The switch of a completed cache move: under the cell's lock, the configuration's
// `thumbnail_cache_dir` is set (absent: the default root) and saved, then the cell takes the
// same value. A failure leaves both as they were.
Status switch_thumbnail_root(const std::optional<std::string>& custom);
// Tests: forget the loaded value so that the next call reads the configuration again.
void forget_thumbnail_root();

// Shared hold of the cache lock for as long as the guard lives.
class ThumbnailCacheGuard {
 public:
  explicit ThumbnailCacheGuard(std::shared_lock<std::shared_mutex> lock) : lock_(std::move(lock)) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

Result<ThumbnailCacheGuard> lock_thumbnail_cache();
// The lock itself, for the cache move (exclusive) and tests.
std::shared_mutex& thumbnail_cache_lock();

// The folder of one library's thumbnails under a root.
std::filesystem::path library_cache_folder(const std::filesystem::path& root, std::string_view library_id);

}  // namespace vyx::cache
