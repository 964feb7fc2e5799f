// A RAW file's pixel size from whichever source knows it.
#include "t_image/dimensions/dimensions.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/exif/thumbnail.hpp"
#include "t_image/raw_preview/raw_previews.hpp"

namespace vyx::image {
namespace {

using Sides = std::pair<std::uint32_t, std::uint32_t>;

bool both(const Sides& s) { return s.first != 0 && s.second != 0; }

// Returns 0 for a missing field, one that is not a number or one out of range, so callers need a
// single test, both().
std::uint32_t field_number(const exif::ExifData& e, std::uint16_t tag, exif::Ifd ifd) {
  const exif::Field* f = e.find_primary_first(tag, ifd);
  if (!f) return 0;
  const std::optional<double> n = f->value.number(0);
  // The range is tested before the cast because converting a double that does not fit is
  // undefined. NaN fails the comparisons, and a fraction is cut off.
  return n && *n >= 1 && *n <= 4294967295.0 ? std::uint32_t(*n) : 0;
}

// PixelXDimension and PixelYDimension of the EXIF directory, else ImageWidth and ImageLength.
std::optional<Sides> exif_sides(const std::filesystem::path& path) {
  auto e = exif::read_file_exif(path);
  if (!e) return std::nullopt;
  // Width and height are accepted only as a pair from one directory, so a lone PixelXDimension is
  // never combined with an ImageLength.
  Sides pixel{field_number(*e, 40962, exif::Ifd::exif), field_number(*e, 40963, exif::Ifd::exif)};
  if (both(pixel)) return pixel;
  Sides image{field_number(*e, 256, exif::Ifd::primary), field_number(*e, 257, exif::Ifd::primary)};
  if (both(image)) return image;
  return std::nullopt;
}

}  // namespace

Result<Sides> read_raw_dimensions(const std::filesystem::path& path) {
  // Each source is tried only when the one before failed or gave a zero side, and its error is
  // dropped in favour of the general one at the end.
  if (auto d = get_raw_file_dimensions(path); d && d->width != 0 && d->height != 0) return Sides{d->width, d->height};
  if (auto d = read_image_dimensions(path); d && both(*d)) return *d;
  if (auto d = exif_sides(path)) return *d;
  if (auto t = exif::read_exif_thumbnail(path, std::nullopt); t && *t && both({(*t)->width, (*t)->height}))
    return Sides{(*t)->width, (*t)->height};
  return fail("Failed to resolve RAW dimensions");
}

}  // namespace vyx::image
