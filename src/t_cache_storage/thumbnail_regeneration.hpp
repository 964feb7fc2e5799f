// Background regeneration: when a thumbnail command finds nothing to show, it answers at once
// and schedules one task for the file; the task makes the thumbnail under a permit of the
// thumbnail semaphore and announces it with `thumbnail_ready`. At most one task per file exists.
//
// Also here: the folder sync's remake of one visible file, and the blocking part of a task.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/thumbnail_store.hpp"

namespace vyx::rt {
class Runtime;
class Permit;
}  // namespace vyx::rt

namespace vyx::cache {

struct RegenerationRequest {
  std::int64_t file_id = 0;
  std::filesystem::path path;
  std::optional<std::int64_t> file_type;
  std::uint32_t orientation = 1;
  std::uint32_t size = 512;
  std::optional<RawDisplayOptions> raw;
  std::int64_t album_id = 0;  // 0: the file has none, and no event is sent
  bool regenerate = false;
  std::optional<std::uint8_t> seek_percent;
};

// Nothing happens for an album known to be away or a file already scheduled. The task runs on
// the shared runtime unless one is given.
void schedule_thumbnail_regeneration(SharedThumbnailEnv env, RegenerationRequest request);
void schedule_thumbnail_regeneration(rt::Runtime& runtime, SharedThumbnailEnv env, RegenerationRequest request);
void unmark_thumbnail_regeneration(std::int64_t file_id);

// The task's blocking part: for the captured library only; whether the file had a row before.
struct RegenerationResult {
  std::optional<AThumb> row;
  bool had_row = false;
};
Result<RegenerationResult> get_thumb_record_blocking(const ThumbnailEnv& env, const std::string& library_id,
                                                     const RegenerationRequest& request);

// The folder sync's remake of one file at 512 px (rendered RAW with automatic brightness). The
// album is checked under its sync lock, which is released before the decode; the caller holds a
// permit of the thumbnail semaphore.
Result<std::optional<AThumb>> thumbnail_invalidation_blocking(const ThumbnailEnv& env, std::int64_t album_id, std::int64_t file_id,
                                                              const std::filesystem::path& path,
                                                              std::int64_t file_type, std::uint32_t orientation,
                                                              const rt::Permit& permit);

}  // namespace vyx::cache
