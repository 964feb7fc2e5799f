// The playable copy of a Motion Photo's video: the bytes from the video's offset to the end of
// the file, cached as "{file id}-{size}-{mtime}-{stored offset}.mp4" in a cache folder and
// made once per source state. The copy is streamed to a ".part" temporary beside it and
// published with a no-replace rename, so a request that loses the race uses the winner's file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace vyx::motion {

struct MotionSource {
  std::int64_t file_id = 0;
  std::filesystem::path path;
  std::int64_t stored_offset = 0;  // the row's motion_photo_offset (above 0)
};

// `store_offset` writes a newly detected offset into the row (its error text is wrapped in
// "Failed to update Motion Photo offset: {}"). Answers the cache file's path.
Result<std::filesystem::path> prepare_motion_photo_copy(const MotionSource& source, const std::filesystem::path& cache_dir,
                                                        const std::function<Status(std::int64_t)>& store_offset);

}  // namespace vyx::motion
