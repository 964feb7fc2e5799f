// What the storage guard needs to know of running work, for the two storage changes that must
// wait for it: moving the databases and moving the thumbnail cache.
#pragma once
#include <mutex>

#include "t_cache_storage/cache_services.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_sqlite/storage_move.hpp"

namespace vyx::cmds {

inline db::StorageActivity activity_of(FaceIndexingStatus& face) {
  db::StorageActivity a;
  {
    std::lock_guard lock(face.mutex);
    a.face_indexing_running = face.running;
  }
  a.thumbnails_pending = !cache::pending_thumbnail_regenerations().empty();
  return a;
}

}  // namespace vyx::cmds
