/*
 * Makes a new thumbnail of a video at a chosen seek percentage. The library and the file's
 * database row are checked first, then a request is filled from the row and handed to the caller's
 * generator. That generator can come from video_thumbnail_generator, which returns the installed
 * one or a default bound to the given environment.
 */
#include "t_cmds/video/video_thumbnail.hpp"

#include <algorithm>
#include <mutex>

#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::cmds {
namespace {

std::mutex generator_mutex;
ThumbnailGenerator& generator_slot() {
  static ThumbnailGenerator g;
  return g;
}

}  // namespace

void set_video_thumbnail_generator_for_tests(ThumbnailGenerator generate) {
  std::lock_guard lock(generator_mutex);
  generator_slot() = std::move(generate);
}

ThumbnailGenerator video_thumbnail_generator(cache::SharedThumbnailEnv env) {
  std::lock_guard lock(generator_mutex);
  // The slot is copied under the lock, so generating happens without it. An empty function counts
  // as none, so installing one restores the default.
  if (generator_slot()) return generator_slot();
  return [env = std::move(env)](cache::ThumbnailRequest r) { return cache::get_or_generate_thumbnail(*env, std::move(r)); };
}

Result<std::optional<cache::AThumb>> change_video_thumb_blocking(const std::string& library_id, std::int64_t file_id,
                                                                 std::uint32_t size, std::uint8_t seek_percent,
                                                                 const ThumbnailGenerator& generate) {
  // The hold lasts until generate() returns, so it covers both the row's loading and the thumbnail
  // made from it.
  VYX_TRY(auto held, config::hold_current_library(library_id));
  VYX_TRY(auto row, db::load_file(file_id));
  if (!row) return fail("File not found");
  if (row->file_type != 2) return fail("Not a video");
  cache::ThumbnailRequest request;
  request.file_id = file_id;
  request.path = row->file_path.value_or("");
  request.file_type = 2;
  request.orientation = row->e_orientation.value_or(1);
  // A requested 10 becomes 64 and 5000 becomes 2048.
  request.size = std::clamp<std::uint32_t>(size, 64, 2048);
  request.regenerate = true;
  request.duration = row->duration;
  request.seek_percent = seek_percent;
  return generate(std::move(request));
}

}  // namespace vyx::cmds
