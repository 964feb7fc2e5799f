#include "t_cache_storage/thumbnail_semaphore.hpp"

namespace vyx::cache {

rt::AsyncSemaphore& get_thumbnail_request_semaphore() {
  // Never destroyed: background jobs may still release permits while the process ends.
  static auto* THUMBNAIL_REQUEST_SEMAPHORE = new rt::AsyncSemaphore(THUMBNAIL_REQUEST_PERMITS);
  return *THUMBNAIL_REQUEST_SEMAPHORE;
}

}  // namespace vyx::cache
