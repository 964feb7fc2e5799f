// From a decoded picture to thumbnail bytes: the target size, the EXIF orientation turn, the
// scaling and the two encodings (JPEG at quality 85; PNG with alpha for PNG, GIF and Affinity
// sources).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::cache {

using Bytes = std::vector<std::uint8_t>;

// Long side at most `size`, never enlarged; a long, thin picture keeps a short side of at least
// size / 4 (or its whole short side), so its long side may exceed `size`. (1, 1) for any 0.
std::pair<std::uint32_t, std::uint32_t> fit_thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t size);

// The picture turned upright by its EXIF orientation (2-8); other values leave it as it is.
image::Image convert_image_color(image::Image picture, std::uint32_t orientation);

// Upright, fitted, scaled (alpha premultiplied, then dropped) and encoded as JPEG.
Result<Bytes> resize_and_encode_thumbnail(const image::Image& picture, std::uint32_t orientation, std::uint32_t size);
// Fitted and scaled as RGBA, encoded as PNG with its alpha.
Result<Bytes> encode_png_thumbnail(const image::Image& picture, std::uint32_t size);
// JPEG at quality 85 of an 8-bit RGB picture.
Result<Bytes> encode_jpeg_thumbnail(const image::Image& rgb);

}  // namespace vyx::cache
