// The JPEG previews a camera embeds in its RAW files, and the EXIF thumbnail behind them.
#include <algorithm>

#include <fmt/format.h>

#include "t_cache_storage/media_formats.hpp"
#include "t_cache_storage/thumbnail_bytes.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_image/resize_triangle.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/exif/thumbnail.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_image/raw_preview/raw_steps.hpp"

namespace vyx::image {
namespace {

std::uint32_t long_side(std::uint32_t w, std::uint32_t h) { return std::max(w, h); }
std::uint32_t short_side(std::uint32_t w, std::uint32_t h) { return std::min(w, h); }

// Big enough for viewing: the long side reaches min(RAW long side, 1024) and the short side
// min(RAW short side, 512), so a small RAW's full-size preview still counts.
bool big_enough(std::uint32_t w, std::uint32_t h, std::uint32_t raw_w, std::uint32_t raw_h) {
  // A 6000x4000 RAW asks for 1024 and 512, an 800x600 one for 800 and 512. Comparing long with
  // long and short with short makes the test independent of which way the preview lies.
  return long_side(w, h) >= std::min(long_side(raw_w, raw_h), 1024u) &&
         short_side(w, h) >= std::min(short_side(raw_w, raw_h), 512u);
}

// An embedded JPEG decoded and turned the way `resolve_raw_preview_orientation` says.
struct DecodedPreview {
  Image picture;
  std::uint32_t orientation = 1;
};
std::optional<DecodedPreview> decode_embedded(const RawThumbnail& t, const RawDimensions& raw) {
  auto picture = decode_image(t.data);
  if (!picture) return std::nullopt;
  // Uses the decoded picture's sides, not those the thumbnail was listed with. The pixels are not
  // turned here: the orientation travels beside them, and callers pass both to
  // convert_image_color.
  const std::uint32_t o = resolve_raw_preview_orientation(read_jpeg_buffer_orientation(t.data), t.flip,
                                                          picture->width(), picture->height(), raw);
  return DecodedPreview{std::move(*picture), o};
}

// A decodable EXIF thumbnail of the file turned upright; none when there is none.
std::optional<Image> upright_exif_thumbnail(const exif::ExifThumbnail& t) {
  auto picture = decode_image(t.bytes);
  if (!picture) return std::nullopt;
  return cache::convert_image_color(std::move(*picture), t.orientation);
}

std::optional<exif::ExifThumbnail> largest_exif_thumbnail(const std::filesystem::path& path) {
  auto t = exif::read_exif_thumbnail(path, std::nullopt);
  // A read error and a file without a thumbnail both come out as none.
  if (!t || !*t) return std::nullopt;
  return std::move(**t);
}

}  // namespace

Result<Image> scale_to_height(const Image& picture, std::uint32_t size) {
  // A zero height would divide by zero, and a size of 0 leaves the picture unscaled; both return a
  // copy.
  if (picture.height() == 0 || size == 0) return picture;
  const double w = double(picture.width()) * double(size) / double(picture.height());
  // Rounds to the nearest width: 6000x4000 at size 300 becomes 450x300. The minimum of 1 matters
  // for very narrow pictures, where 1x3000 at 300 would round to width 0. Pictures lower than size
  // are enlarged.
  return image::resize_triangle(picture, std::max<std::uint32_t>(1, std::uint32_t(w + 0.5)), size);
}

std::vector<RawThumbnail> raw_thumbnail_list(const RawHandle& opened) {
  // Callers have already asked the opened handle for its dimensions, so the thumbnails are taken
  // from a fresh one. If that cannot be opened, the list is empty, which callers treat as having
  // no previews.
  auto raw = reopen_raw(opened);
  if (!raw) return {};
  return list_raw_thumbnails(*raw);
}

Result<MaybeJpeg> extract_largest_raw_preview(const std::filesystem::path& path) {
  VYX_TRY(RawHandle raw, open_raw_file(path));
  VYX_TRY(RawDimensions dims, get_raw_dimensions(raw));
  std::vector<RawThumbnail> list = raw_thumbnail_list(raw);
  // Largest area first, with equal areas kept in LibRaw's order. The products are 64-bit so that
  // large sides cannot wrap.
  std::stable_sort(list.begin(), list.end(), [](const RawThumbnail& a, const RawThumbnail& b) {
    return std::uint64_t(a.width) * a.height > std::uint64_t(b.width) * b.height;
  });
  for (const RawThumbnail& t : list) {
    if (t.format != 1) continue;
    auto decoded = decode_embedded(t, dims);
    if (!decoded) continue;
    // Checked on the decoded sides, so an entry that turns out too small gives way to the next
    // one.
    if (!big_enough(decoded->picture.width(), decoded->picture.height(), dims.width, dims.height)) continue;
    VYX_TRY(JpegBytes jpeg, encode_rgb_jpeg(cache::convert_image_color(std::move(decoded->picture), decoded->orientation)));
    return MaybeJpeg(std::move(jpeg));
  }
  // An empty success means that no preview qualified; errors are kept for a file that cannot be
  // opened or measured, or a picture that cannot be encoded.
  return MaybeJpeg();
}

Result<MaybeJpeg> extract_raw_thumbnail_for_size(const std::filesystem::path& path, std::uint32_t size) {
  VYX_TRY(RawHandle raw, open_raw_file(path));
  // Unlike extract_largest_raw_preview, unknown dimensions do not end the call. With zero sides
  // the orientation is chosen without comparing aspect ratios.
  const RawDimensions dims = get_raw_dimensions(raw).value_or(RawDimensions{});
  const std::vector<RawThumbnail> list = raw_thumbnail_list(raw);
  const RawThumbnail* best = nullptr;
  for (const RawThumbnail& t : list) {
    if (t.format != 1 || t.data.empty()) continue;
    // With >= the later of two equally long entries wins. The pointer stays valid because the list
    // is const and outlives it.
    if (!best || long_side(t.width, t.height) >= long_side(best->width, best->height)) best = &t;
  }
  if (!best) return MaybeJpeg();
  auto decoded = decode_embedded(*best, dims);
  if (!decoded) return MaybeJpeg();
  // Turned before scaling, so size is the height of the upright picture.
  VYX_TRY(Image scaled,
          scale_to_height(cache::convert_image_color(std::move(decoded->picture), decoded->orientation), size));
  VYX_TRY(JpegBytes jpeg, encode_rgb_jpeg(scaled));
  return MaybeJpeg(std::move(jpeg));
}

MaybeJpeg extract_raw_embedded_jpeg(const std::filesystem::path& path) {
  // An error here is treated like a missing preview, and the EXIF thumbnail gets its turn.
  if (auto largest = extract_largest_raw_preview(path); largest && *largest) return std::move(*largest);
  auto t = largest_exif_thumbnail(path);
  if (!t) return std::nullopt;
  // When the RAW cannot be measured, 1024x512 makes big_enough ask for its full limits, a long
  // side of 1024 and a short side of 512.
  const RawDimensions dims = get_raw_file_dimensions(path).value_or(RawDimensions{1024, 512, 0});
  if (!big_enough(t->width, t->height, dims.width, dims.height)) return std::nullopt;
  auto upright = upright_exif_thumbnail(*t);
  if (!upright) return std::nullopt;
  auto jpeg = encode_rgb_jpeg(*upright);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

Result<MaybeJpeg> encode_embedded_raw_preview(const std::filesystem::path& path) {
  if (auto embedded = extract_raw_embedded_jpeg(path)) return embedded;
  // Any decodable EXIF thumbnail is accepted here, including one that extract_raw_embedded_jpeg
  // has just turned down as too small.
  if (auto t = largest_exif_thumbnail(path))
    if (auto upright = upright_exif_thumbnail(*t)) {
      auto jpeg = encode_jpeg(*upright);
      if (!jpeg) return failf("Failed to encode embedded RAW preview: {}", jpeg.error());
      return MaybeJpeg(std::move(*jpeg));
    }
  auto plain = create_image_thumbnail_plain(path, exif::read_exif_orientation(path), kRawDisplayPreviewSize);
  // A failure of this last attempt is reported as no picture, while a failed encoding above is an
  // error.
  if (!plain) return MaybeJpeg();
  return plain;
}

Result<JpegBytes> display_jpeg(const Image& picture, const std::filesystem::path& file) {
  // The orientation is read from the file, so the picture must be passed in before any turning, or
  // it would be turned twice.
  return cache::resize_and_encode_thumbnail(picture, exif::read_exif_orientation(file), kRawDisplayPreviewSize);
}

Result<JpegBytes> decode_as_display_jpeg(const std::filesystem::path& path) {
  VYX_TRY(Image picture, decode_image_file(path));
  return display_jpeg(picture, path);
}

Result<JpegBytes> encode_rgb_jpeg(const Image& picture) {
  auto jpeg = encode_jpeg(picture);  // converted to 8-bit RGB when needed
  if (!jpeg) return failf("Failed to encode image as JPEG: {}", jpeg.error());
  return jpeg;
}

Result<MaybeJpeg> create_image_thumbnail_plain(const std::filesystem::path& path, std::uint32_t orientation,
                                               std::uint32_t size) {
  // Built once on the first call; the language makes that initialisation safe when several threads
  // arrive together.
  static const cache::ThumbnailDecoders decoders = image_thumbnail_decoders();  // immutable
  return cache::create_image_thumbnail(path, orientation, size, false, decoders);
}

bool is_tiff_extension(const std::filesystem::path& path) { return cache::is_tiff_extension(path); }

}  // namespace vyx::image
