// Making and storing one file's thumbnail: a stored thumbnail that is still good is returned,
// at most one generation per file runs at a time, files that just failed are left alone for 30
// seconds, a result whose source changed meanwhile is refused, the cache file is written
// atomically (one file per key) and the outcome is recorded in `athumbs`. A good thumbnail is
// never replaced by a failure.
//
// Generation takes no permit of the thumbnail semaphore; its callers hold one.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "platform/atomic_write.hpp"
#include "t_cache_storage/thumbnail_bytes.hpp"
#include "t_cache_storage/thumbnail_env.hpp"

namespace vyx::cache {

inline constexpr std::string_view kSourceChanged = "Source changed during thumbnail generation";
inline constexpr std::string_view kGenerationFailed = "Thumbnail generation failed";
inline constexpr std::string_view kInvalidThumbnailData = "Invalid thumbnail data";

// The entry of every caller: reads the row, holds the file's in-progress key, takes path, type,
// duration and orientation from the file record where it has them, and drops the regenerate
// flag when someone stored a new row while this caller waited. `known`: the file's record as
// the caller read it, used unless another worker held the file meanwhile (then it is read again).
Result<std::optional<AThumb>> get_or_generate_thumbnail(const ThumbnailEnv& env, ThumbnailRequest request,
                                                        const db::AFile* known = nullptr);
// The work itself, for callers that already hold the file's key (file refresh); `known` as above.
Result<std::optional<AThumb>> generate_thumbnail(const ThumbnailEnv& env, ThumbnailRequest request,
                                                 const db::AFile* known = nullptr);

}  // namespace vyx::cache
