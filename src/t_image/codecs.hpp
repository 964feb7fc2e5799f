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
Result<Image> decode_png(Bytes bytes);
Result<Image> decode_gif(Bytes bytes);
Result<Image> decode_bmp(Bytes bytes);
Result<Image> decode_webp(Bytes bytes);
Result<Image> decode_tiff(Bytes bytes);
Result<Image> decode_avif(Bytes bytes);
Result<Image> decode_rgbe(Bytes bytes);

}  // namespace vyx::image::codec
