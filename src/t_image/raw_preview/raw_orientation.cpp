// Which way up an embedded RAW preview stands.
#include <cmath>

#include "t_image/exif/exif_readers.hpp"
#include "t_image/raw_preview/raw_previews.hpp"

namespace vyx::image {

std::optional<std::uint32_t> libraw_flip_to_orientation(std::int32_t flip) {
  switch (flip) {
    case 0: case 360: return 1;
    case 3: case 180: return 3;
    case 5: case 270: return 8;
    case 6: case 90: return 6;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> read_jpeg_buffer_orientation(std::span<const std::uint8_t> jpeg) {
  auto exif = exif::parse_exif_from_bytes(jpeg);
  if (!exif) return std::nullopt;
  auto o = exif::primary_orientation(*exif);
  if (!o || *o < 1 || *o > 8) return std::nullopt;
  return o;
}

std::uint32_t resolve_raw_preview_orientation(std::optional<std::uint32_t> own_exif, std::int32_t thumbnail_flip,
                                              std::uint32_t width, std::uint32_t height, const RawDimensions& raw) {
  if (own_exif) return *own_exif;
  const std::uint32_t raw_o = libraw_flip_to_orientation(raw.flip).value_or(1);
  const std::uint32_t thumb_o = libraw_flip_to_orientation(thumbnail_flip).value_or(raw_o);
  if ((raw_o != 6 && raw_o != 8) || width == 0 || height == 0 || raw.width == 0 || raw.height == 0) return thumb_o;
  // Cameras often store a portrait shot's preview on its side without saying so; the RAW's
  // (upright) aspect ratio tells which turn makes the preview match.
  const double ratio = double(raw.width) / double(raw.height);
  auto fits = [&](std::uint32_t o) {
    const double aspect = o >= 5 && o <= 8 ? double(height) / double(width) : double(width) / double(height);
    return std::abs(aspect / ratio - 1.0) <= 0.1;
  };
  if (fits(thumb_o)) return thumb_o;
  if (fits(raw_o)) return raw_o;
  if (fits(1)) return 1;
  return thumb_o;
}

}  // namespace vyx::image
