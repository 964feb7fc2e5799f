// The JPEG (or HEIF) partner a RAW file is shown through when the display options prefer pairs:
// the RAW's row must be "raw_jpeg_pair" with a partner id, and the partner an image whose path
// is an existing regular file. Database errors count as no partner. The thumbnail key and the
// RAW thumbnail take the partner from here; the image layer never reads rows itself.
#pragma once
#include <cstdint>
#include <optional>

#include "t_image/raw_display.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

std::optional<AFile> find_raw_pair_companion(std::int64_t file_id, const image::RawDisplayOptions& o);

}  // namespace vyx::db
