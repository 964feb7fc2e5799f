// RAW+JPEG pairing: a RAW file and one JPEG or HEIF of the same stem in one folder are shown
// as one unit when grouping is on. The pair is stored on the RAW row (media_subtype
// "raw_jpeg_pair", live_photo_video_id = the companion); the companion row is left as it is.
// `pair_raw_jpeg` makes one folder agree with its files; `reconcile_pairs_blocking` switches
// grouping on or off for the whole current library while holding the grouping setting, so
// indexing and folder syncs see either the old or the new value.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace vyx::utils {
class BackgroundSync;
}

namespace vyx::indexing {

// The number of RAW rows whose pair changed.
Result<std::int64_t> pair_raw_jpeg(std::int64_t folder_id);

// Fails with "Library changed" when `library_id` is not the current library.
Status reconcile_pairs_blocking(utils::BackgroundSync& sync, const std::string& library_id, bool enabled);

}  // namespace vyx::indexing
