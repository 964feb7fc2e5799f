// The video commands: another moment of a video for its thumbnail, and (below) preparing videos
// for the interface's player.
#include "t_cache_storage/athumb_json.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/video/video_thumbnail.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(video) {
  bodies.on("change_video_thumbnail", [](Call& call, std::string library_id, std::int64_t file_id, std::uint32_t size,
                                         std::uint8_t seek_percent) {
    return call.blocking(
        [library_id = std::move(library_id), file_id, size, seek_percent, generate = video_thumbnail_generator()]()
            -> Result<std::optional<cache::AThumb>> {
          // One of the four permits shared with every other thumbnail generation, held for the
          // whole run and given back by the permit's destruction whatever the outcome.
          VYX_TRY(rt::Permit permit, cache::get_thumbnail_request_semaphore().acquire_blocking());
          return change_video_thumb_blocking(library_id, file_id, size, seek_percent, generate);
        },
        "Thumbnail task failed: {}");
  });
}

}  // namespace vyx::cmds
