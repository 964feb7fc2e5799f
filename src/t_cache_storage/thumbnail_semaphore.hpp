// The process-wide limit on thumbnail generation: 4 permits shared by the `thumb` scheme,
// single-file refreshes, video thumbnail changes, background regenerations and the indexing
// job's thumbnail tasks. Generation itself takes no permit; each caller holds one while it
// makes a thumbnail (move the permit into the blocking job that decodes).
#pragma once
#include <cstddef>

#include "core/semaphore.hpp"

namespace vyx::cache {

inline constexpr std::size_t THUMBNAIL_REQUEST_PERMITS = 4;

rt::AsyncSemaphore& get_thumbnail_request_semaphore();

}  // namespace vyx::cache
