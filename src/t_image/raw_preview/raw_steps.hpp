// Steps the RAW chains share inside this module.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"
#include "t_image/raw.hpp"

namespace vyx::image {

// Scaled with the thumbnail resizer so that its height is `size`; the width follows.
Result<Image> scale_to_height(const Image& picture, std::uint32_t size);
// A decoded file picture turned upright by the file's EXIF orientation, fitted into 4096, as JPEG.
Result<std::vector<std::uint8_t>> display_jpeg(const Image& picture, const std::filesystem::path& file);
// The embedded thumbnails, listed on a fresh handle over the same bytes (LibRaw unpacks no
// thumbnail after the size pass).
std::vector<RawThumbnail> raw_thumbnail_list(const RawHandle& opened);

}  // namespace vyx::image
