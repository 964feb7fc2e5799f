// The user's choice of another moment of a video for its thumbnail: the frame at a seek
// percentage made and stored as the file's thumbnail, under the shared library lock and one
// permit of the thumbnail semaphore.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_bytes.hpp"
#include "t_cache_storage/thumbnail_env.hpp"

namespace vyx::cmds {

using ThumbnailGenerator = std::function<Result<std::optional<cache::AThumb>>(cache::ThumbnailRequest)>;

// "Library changed", "File not found", "Not a video", or the generator's outcome. The size is
// clamped to 64..2048, the record's orientation (1 when none) and duration are passed on, and
// regeneration is forced.
Result<std::optional<cache::AThumb>> change_video_thumb_blocking(const std::string& library_id, std::int64_t file_id,
                                                                 std::uint32_t size, std::uint8_t seek_percent,
                                                                 const ThumbnailGenerator& generate);

// Tests: the generator the command uses (default: get_or_generate_thumbnail in `env`).
void set_video_thumbnail_generator_for_tests(ThumbnailGenerator generate);
ThumbnailGenerator video_thumbnail_generator(cache::SharedThumbnailEnv env);

}  // namespace vyx::cmds
