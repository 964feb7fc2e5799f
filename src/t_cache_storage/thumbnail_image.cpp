/*
 * Turns a decoded picture into JPEG or PNG bytes. Both paths share the size calculation and the
 * triangle filter, and skip scaling when the size already fits. The JPEG path applies the
 * orientation first and ends in RGB, while the PNG path works in RGBA throughout.
 */
#include "t_cache_storage/thumbnail_image.hpp"

#include <algorithm>
#include <cmath>

#include "t_image/resize_triangle.hpp"
#include "t_image/encode.hpp"

namespace vyx::cache {

// With s = 512, 4000x3000 scales by 0.128 to 512x384. For 10000x1000 the short side would be 51,
// below 512 / 4 = 128, so the factor becomes 128 / 1000 and the result is 1280x128. For 2000x100
// the short side is already under 128, the factor becomes 1 and the size stays.
std::pair<std::uint32_t, std::uint32_t> fit_thumbnail_size(std::uint32_t w, std::uint32_t h, std::uint32_t s) {
  if (w == 0 || h == 0 || s == 0) return {1, 1};
  if (w <= s && h <= s) return {w, h};
  float f = float(s) / float(std::max(w, h));
  const std::uint32_t shorter = std::min(w, h);
  const std::uint32_t min_short = std::max<std::uint32_t>(1, s / 4);
  if (float(shorter) * f < float(min_short)) f = float(std::min(shorter, min_short)) / float(shorter);
  auto side = [f](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0f, std::round(float(v) * f)));  // halves away from zero
  };
  return {side(w), side(h)};
}

// In cases 5 and 7 the rotation runs before the mirroring; swapping the two would give the other
// case's result. Cases 5 to 8 exchange width and height, so sizes must be read after this call.
image::Image convert_image_color(image::Image p, std::uint32_t orientation) {
  switch (orientation) {
    case 2: return image::flip_horizontal(p);
    case 3: return image::rotate180(p);
    case 4: return image::flip_vertical(p);
    case 5: return image::flip_horizontal(image::rotate90(p));
    case 6: return image::rotate90(p);
    case 7: return image::flip_horizontal(image::rotate270(p));
    case 8: return image::rotate270(p);
    default: return p;
  }
}

Result<Bytes> encode_jpeg_thumbnail(const image::Image& rgb) {
  auto bytes = image::encode_jpeg(rgb);
  if (!bytes) return failf("Failed to encode JPEG thumbnail: {}", bytes.error());
  return std::move(*bytes);
}

Result<Bytes> resize_and_encode_thumbnail(const image::Image& picture, std::uint32_t orientation, std::uint32_t size) {
  image::Image upright = convert_image_color(picture, orientation);
  const bool alpha = image::has_alpha(upright.layout());
  if (upright.empty())
    return fail(alpha ? "Failed to prepare source image for resize: empty picture"
                      : "Failed to prepare RGB source image for resize: empty picture");
  image::Image src = alpha ? image::to_rgba8(std::move(upright)) : image::to_rgb8(std::move(upright));
  auto [tw, th] = fit_thumbnail_size(src.width(), src.height(), size);
  if (tw != src.width() || th != src.height()) {
    auto scaled = image::resize_triangle(src, tw, th);
    if (!scaled)
      return alpha ? failf("Failed to resize thumbnail: {}", scaled.error())
                   : failf("Failed to resize RGB thumbnail: {}", scaled.error());
    src = std::move(*scaled);
  }
  // JPEG has no alpha channel. It is dropped only after scaling, because the colours hidden in
  // transparent pixels would otherwise blend into visible edges.
  if (alpha) src = image::to_rgb8(std::move(src));
  return encode_jpeg_thumbnail(src);
}

// Takes no orientation: the picture is encoded the way round it arrives.
Result<Bytes> encode_png_thumbnail(const image::Image& picture, std::uint32_t size) {
  if (picture.empty()) return failf("Failed to prepare PNG source image for resize: {}", "empty picture");
  image::Image src = image::to_rgba8(picture);
  auto [tw, th] = fit_thumbnail_size(src.width(), src.height(), size);
  if (tw != src.width() || th != src.height()) {
    auto scaled = image::resize_triangle(src, tw, th);
    if (!scaled) return failf("Failed to resize PNG thumbnail: {}", scaled.error());
    src = std::move(*scaled);
  }
  auto png = image::encode_png(src, image::PngOptions{.compression = 3});
  if (!png) return failf("Failed to encode PNG thumbnail: {}", png.error());
  return std::move(*png);
}

}  // namespace vyx::cache
