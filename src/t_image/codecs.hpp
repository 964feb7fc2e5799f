// One decoder per format, each in its own file. Internal to the image module: callers go through
// decode.hpp, which picks the decoder and catches what escapes.
#pragma once
#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::image::codec {

using Bytes = std::span<const std::uint8_t>;

Result<Image> decode_jpeg(Bytes bytes);
// libpng's limits for one decode: the largest side, and the most it may allocate for one
// ancillary chunk; the picture itself is checked against `max_pixel_bytes`.
struct PngLimits {
  std::uint32_t max_side = 1'000'000;
  std::uint64_t chunk_max = 64u << 20;
  std::uint64_t max_pixel_bytes = 0;  // 0: the general pixel budget
};
Result<Image> decode_png(Bytes bytes, const PngLimits& limits = {});
Result<Image> decode_gif(Bytes bytes);
Result<Image> decode_bmp(Bytes bytes);
Result<Image> decode_webp(Bytes bytes);
Result<Image> decode_tiff(Bytes bytes);
// A linear light value as an sRGB-encoded one (0 for anything not above 0): float pictures of
// linear light (Radiance HDR, floating-point TIFF) are kept encoded like every other picture.
float linear_to_srgb(float linear);
Result<Image> decode_avif(Bytes bytes);
Result<Image> decode_rgbe(Bytes bytes);

}  // namespace vyx::image::codec
