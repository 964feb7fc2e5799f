// The thumbnail cache as a whole: deleting the files no thumbnail names any more.
#include "core/clock.hpp"
#include "t_cache_storage/cache_cleanup.hpp"
#include "t_cmds/bodies.hpp"

template <>
struct vyx::json::Record<vyx::cache::ThumbnailCacheCleanupResult> {
  using T = vyx::cache::ThumbnailCacheCleanupResult;
  static constexpr std::string_view name = "ThumbnailCacheCleanupResult";
  static constexpr auto fields =
      std::make_tuple(required("filesRemoved", &T::files_removed), required("bytesFreed", &T::bytes_freed));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(thumbnail_cache) {
  bodies.on("clean_unused_thumbnail_cache", [](Call& call, std::optional<std::string> library_id) {
    return call.blocking(
        [library_id = std::move(library_id)] {
          static const SystemClock clock;
          return cache::clean_thumb_cache_blocking(library_id, clock);
        },
        "Failed to join clean thumbnail cache task: {}");
  });
}

}  // namespace vyx::cmds
