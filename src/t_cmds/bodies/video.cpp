// The video commands: another moment of a video for its thumbnail, and (below) preparing videos
// for the interface's player.
#include "t_cache_storage/athumb_json.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/video/prepare.hpp"
#include "t_cmds/video/video_thumbnail.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(video) {
  bodies.on("change_video_thumbnail", [](Call& call, std::string library_id, std::int64_t file_id, std::uint32_t size,
                                         std::uint8_t seek_percent) {
    return call.blocking(
        [library_id = std::move(library_id), file_id, size, seek_percent, generate = video_thumbnail_generator(services_of(call).thumbnails)]()
            -> Result<std::optional<cache::AThumb>> {
          // One of the four permits shared with every other thumbnail generation, held for the
          // whole run and given back by the permit's destruction whatever the outcome.
          VYX_TRY(rt::Permit permit, cache::get_thumbnail_request_semaphore().acquire_blocking());
          return change_video_thumb_blocking(library_id, file_id, size, seek_percent, generate);
        },
        "Thumbnail task failed: {}");
  });
  // The whole preparation is one blocking job: it mostly waits on ffprobe and ffmpeg, which it
  // starts and watches on that thread.
  bodies.on("prepare_video", [](Call& call, std::string path, std::string player, std::optional<std::string> force,
                                std::optional<std::uint64_t> request_id, State<VideoManager> state) {
    return call.blocking([=, env = prepare_environment()] {
      return prepare_video_for_playback(*state, path, player, force, request_id, env);
    });
  });
  bodies.on("cancel_video_prepare",
            [](Call& call, std::string player, std::optional<std::uint64_t> request_id, State<VideoManager> state) {
              // Blocking: the stopped ffmpeg is reaped before the answer.
              return call.blocking([=] { cancel_video_prepare(*state, player, request_id); });
            });
  bodies.on("clear_video_cache", [](Call& call, State<VideoManager> state) {
    return call.blocking([state, folder = prepare_environment().cache_folder] { clear_video_cache(*state, folder); });
  });
}

}  // namespace vyx::cmds
