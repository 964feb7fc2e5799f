// Lossless WebP through libwebp's simple encoder, from the 8-bit RGB or RGBA view.
#include <webp/encode.h>

#include "t_image/encode.hpp"

namespace vyx::image {

Result<Bytes> encode_webp_lossless(const Image& image) {
  if (image.empty()) return fail("Failed to encode WebP: the picture has no pixels");
  // The format holds at most 16383 pixels a side. Checking here names the size in the error, and
  // keeps the casts to int below in range.
  if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION)
    return failf("Failed to encode WebP: {}x{} exceeds {} pixels a side", image.width(),
                 image.height(), WEBP_MAX_DIMENSION);
  // Alpha is decided by the layout, not the pixels: a fully opaque RGBA picture is still passed as
  // RGBA.
  const bool alpha = has_alpha(image.layout());
  const Image view = alpha ? to_rgba8(image) : to_rgb8(image);
  const int stride = int(view.row_bytes());
  std::uint8_t* out = nullptr;
  const std::size_t size =
      alpha ? WebPEncodeLosslessRGBA(view.bytes().data(), int(view.width()), int(view.height()), stride, &out)
            : WebPEncodeLosslessRGB(view.bytes().data(), int(view.width()), int(view.height()), stride, &out);
  // The simple encoder signals failure only by a size of 0, so no reason can be given.
  if (size == 0 || out == nullptr) {
    WebPFree(out);
    return fail("Failed to encode WebP: the encoder gave no output");
  }
  // Copied because libwebp's buffer must be released with `WebPFree`.
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

}  // namespace vyx::image
