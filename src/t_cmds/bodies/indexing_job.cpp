// Starting and cancelling the indexing of an album. `index_album` reads its arguments and the
// current library here, lowers the album's cancel flag and starts the job on the blocking pool;
// the job answers through `index_progress` and `index_finished`. `reconcile_raw_jpeg_pairs`
// switches RAW+JPEG grouping for the whole library.
#include "core/processors.hpp"
#include "core/runtime.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/indexing/index_job.hpp"
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"
#include "t_cmds/states/index_cancellation.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(indexing_job) {
  bodies.on("index_album", [](Call& call, State<IndexCancellation> state, std::int64_t album_id,
                              std::uint32_t thumbnail_size, RawDisplayOptions raw, std::optional<std::string> skip,
                              bool group_pairs) -> Status {
    VYX_TRY(std::string library_id, config::load_current_library_id());
    state->set(album_id, false);
    indexing::IndexAlbumArgs args{library_id,       album_id, thumbnail_size, raw, std::move(skip), group_pairs,
                                  state->cancel_count(album_id)};
    EventTextSink sink = call.event_text_sink();
    indexing::IndexJobEnv env{state.shared(),
                              [sink](std::string_view event, std::string payload_json) {
                                sink(event, std::move(payload_json), std::nullopt);
                              },
                              &rt::shared(),
                              &cache::get_thumbnail_request_semaphore(),
                              &system_clock(),
                              processor_count(),
                              services_of(call).indexing};
    call.executor().spawn_blocking("index_album", [args = std::move(args), env = std::move(env)] {
      indexing::run_index_album_task(args, env);
    });
    return ok();
  });
  bodies.on("reconcile_raw_jpeg_pairs", [](Call& call, std::string library_id, bool enabled) {
    return call.blocking([library_id = std::move(library_id),
                          enabled] { return indexing::reconcile_pairs_blocking(utils::background_sync(), library_id, enabled); },
                         "RAW pair update task failed ({})");
  });
  bodies.on("cancel_indexing", [](Call&, std::int64_t album_id, State<IndexCancellation> state) {
    state->set(album_id, true);
  });
}

}  // namespace vyx::cmds
