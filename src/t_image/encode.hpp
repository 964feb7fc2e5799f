// Encoders of the image library: PNG (compression level and row filter selectable), lossless
// WebP and baseline JPEG, each in the picture's own layout where the format allows it.
#pragma once
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::image {

using Bytes = std::vector<std::uint8_t>;

enum class PngFilter : std::uint8_t { none, sub, up, average, paeth, adaptive };

struct PngOptions {
  int compression = 6;                     // zlib level 0..9
  PngFilter filter = PngFilter::adaptive;  // libpng's default choice per row
};

// Every layout: 8- and 16-bit grey, grey+alpha, RGB and RGBA as they are; float pictures as
// 16-bit. Errors: "Failed to encode PNG: {}".
Result<Bytes> encode_png(const Image& image, const PngOptions& options = {});

// Lossless WebP from the picture's 8-bit RGB or RGBA view (alpha kept when there is one).
// Errors: "Failed to encode WebP: {}".
Result<Bytes> encode_webp_lossless(const Image& image);

// Baseline JPEG at quality 1..100 (clamped): the Annex K tables scaled by the IJG rule,
// standard Huffman tables, no chroma subsampling, a JFIF APP0 with density 1:1 and no unit,
// no other segment. Encoded from the RGB view; sides must be 1..65535.
Result<Bytes> encode_jpeg_baseline(const Image& image, int quality);

// The JPEG of every thumbnail and preview: libjpeg-turbo at quality 85 from 8-bit RGB.
// Errors: "libjpeg-turbo encode failed: {}", "libjpeg-turbo encode failed",
// "libjpeg-turbo returned empty JPEG output".
Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
// The same for any picture (converted to 8-bit RGB first when needed).
Result<Bytes> encode_jpeg(const Image& image);

}  // namespace vyx::image
