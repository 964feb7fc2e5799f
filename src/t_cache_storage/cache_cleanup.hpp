// Deleting one library's thumbnail cache files that no `athumbs` row names any more (files of
// regenerated thumbnails, removed files and removed albums). A file younger than 300 seconds
// stays: its thumbnail may have been written and not yet recorded. Only files with one of the
// six thumbnail extensions, in lower case, are ever deleted, and only inside the library's
// folder of the thumbnail root.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_cache_storage/cache_paths.hpp"

namespace vyx::cache {

inline constexpr std::chrono::seconds kUnusedThumbnailMinAge{300};

struct ThumbnailCacheCleanupResult {
  std::uint64_t files_removed = 0;
  std::uint64_t bytes_freed = 0;
};

// Blocking. `library_id` absent or empty: the current library. Another library's database is
// read directly, without switching to it. Nothing is deleted when its keys cannot be read or
// the root cannot be resolved.
Result<ThumbnailCacheCleanupResult> clean_thumb_cache_blocking(std::optional<std::string> library_id,
                                                                const Clock& clock);

}  // namespace vyx::cache
