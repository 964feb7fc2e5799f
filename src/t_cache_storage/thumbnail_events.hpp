// `thumbnail_ready`: tells the interface that a file's thumbnail was made or replaced, so the
// grid asks for it again. Background work (regenerations, repairs through the `thumb` scheme)
// reaches the windows through the sink of its thumbnail environment (thumbnail_env.hpp).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyx::cache {

inline constexpr std::string_view kThumbnailReadyEvent = "thumbnail_ready";

// The five-key payload: library_id, album_id (null when none), file_ids, invalidate,
// metadata_changed.
struct ThumbnailReady {
  std::string library_id;
  std::optional<std::int64_t> album_id;
  std::vector<std::int64_t> file_ids;
  bool invalidate = false;
  bool metadata_changed = false;
};

// The payload as JSON text, keys in the order above.
std::string thumbnail_ready_json(const ThumbnailReady& event);

}  // namespace vyx::cache
