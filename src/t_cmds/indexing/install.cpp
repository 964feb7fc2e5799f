/*
 * Fills one set of callbacks and hands it to the background folder sync, which can then start
 * indexing work without depending on this module.
 */
#include "t_cmds/indexing/install.hpp"

#include "core/runtime.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/indexing/file_tasks.hpp"
#include "t_cmds/indexing/mtime_sync.hpp"
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::indexing {

void install_indexing(SharedIndexingServices services, EmitEvent emit) {
  utils::SyncTargets targets;
  // Both lambdas hold `services` by value, so the shared pointer keeps it alive while the sync
  // holds the targets.
  targets.sync_dirty_folders_by_mtime = [services, emit](std::uint64_t generation) {
    sync_dirty_folders_by_mtime(*services, generation, emit);
  };
  // `emit` is moved here, so a lambda added below must not capture it.
  targets.emit_thumbnail_ready_batch = [services, emit = std::move(emit)](const utils::ThumbnailWorkItem& item) {
    emit_thumbnail_ready_batch(services, rt::shared(), cache::get_thumbnail_request_semaphore(),
                               sync_embedding_permits(), emit, item);
  };
  targets.pair_raw_jpeg = pair_raw_jpeg;
  targets.unpair_raw_jpeg_in_folder = db::unpair_raw_jpeg_in_folder;
  utils::background_sync().set_targets(std::move(targets));
}

}  // namespace vyx::indexing
