// RAW renderings through LibRaw, and the thumbnail and viewer chains that choose between a
// rendering and the embedded previews.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/diag.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_image/resize_triangle.hpp"
#include "t_image/decode.hpp"
#include "t_image/exif/thumbnail.hpp"
#include "t_image/resize.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_image/raw_preview/raw_steps.hpp"

namespace vyx::image {
namespace {

// One pairing of channel count and bit depth that can be turned into a picture, with the text
// reported when the payload is too short for it.
struct BitmapShape {
  std::uint16_t colors, bits;
  Layout layout;
  const char* buffer_error;
};
// Both numbers must match a row, so a pairing absent here, such as two colours, ends as an
// unsupported payload. A new row needs 8 or 16 bits, because decode_bitmap treats whatever is not
// 8 as two-byte samples.
constexpr BitmapShape kBitmapShapes[] = {
    {1, 8, Layout::grey8, "Failed to create grayscale image buffer"},
    {1, 16, Layout::grey16, "Failed to create 16-bit grayscale image buffer"},
    {3, 8, Layout::rgb8, "Failed to create RGB image buffer"},
    {3, 16, Layout::rgb16, "Failed to create 16-bit RGB image buffer"},
    {4, 8, Layout::rgba8, "Failed to create RGBA image buffer"},
    {4, 16, Layout::rgba16, "Failed to create 16-bit RGBA image buffer"},
};

Result<Image> decode_bitmap(const ProcessedRawImage& p) {
  const BitmapShape* shape = nullptr;
  for (const BitmapShape& s : kBitmapShapes)
    if (s.colors == p.colors && s.bits == p.bits) shape = &s;
  if (!shape) return failf("Unsupported bitmap payload: colors={}, bits={}", p.colors, p.bits);
  // Widening the first factor keeps the whole product in 64 bits: 6000 × 4000 in rgb16 needs
  // 144,000,000 bytes. A shorter payload is refused before a sample is read; a longer one is
  // accepted and its tail ignored.
  const std::uint64_t need = std::uint64_t(p.width) * p.height * bytes_per_pixel(shape->layout);
  if (p.data.size() < need) return fail(shape->buffer_error);
  Image picture(shape->layout, p.width, p.height);
  std::uint8_t* out = picture.bytes().data();
  if (shape->bits == 8) {
    // One copy covers the whole picture, which relies on rows being tightly packed on both sides.
    std::copy_n(p.data.begin(), need, out);
  } else {
    // LibRaw writes 16-bit samples low byte first; the picture keeps native order.
    for (std::uint64_t i = 0; i < need; i += 2) {
      // The bytes 34 12 become 0x1234. Reading i + 1 stays inside the payload because two-byte
      // samples make the needed size even.
      const std::uint16_t v = std::uint16_t(p.data[i] | (p.data[i + 1] << 8));
      std::memcpy(out + i, &v, 2);
    }
  }
  return picture;
}

// The rendering step of the thumbnail chain; none (with its diagnostic) when LibRaw fails.
MaybeJpeg rendered_thumbnail(const std::filesystem::path& path, std::uint32_t size, const RawDisplayOptions& options) {
  auto raw = open_raw_file(path);
  if (!raw) return std::nullopt;
  auto processed = render_raw_processed(*raw, {.half_size = true, .check_data_errors = true,
                                               .auto_bright = options.auto_bright},
                                        "Failed to render RAW image");
  // A call that succeeds but delivers no bytes counts as a failure too, so an empty payload does
  // not reach the decoder.
  if (!processed || processed->data.empty()) {
    diag::err("LibRaw dcraw_process failed for {} (likely HE/HE* NEF)", path.string());
    return std::nullopt;
  }
  auto picture = decode_processed_raw_image(*processed);
  if (!picture) {
    diag::err("LibRaw decode_processed_image failed for {}", path.string());
    return std::nullopt;
  }
  // LibRaw turned the picture upright while rendering.
  auto scaled = scale_to_height(*picture, size);
  if (!scaled) return std::nullopt;
  auto jpeg = encode_rgb_jpeg(*scaled);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// Fitted into maximum × maximum: Lanczos-3 for a full-size rendering, the cheaper triangle
// filter for a half-size one, which is already soft.
Result<Image> fit_rendering(Image picture, std::uint32_t maximum, bool half_size) {
  const std::uint32_t longer = std::max(picture.width(), picture.height());
  // The picture is only shrunk, not enlarged, and a maximum of 0 switches the limit off.
  if (maximum == 0 || longer <= maximum) return picture;
  const double scale = double(maximum) / double(longer);
  // Both sides use one scale, which keeps the aspect ratio: 8000 × 6000 within 4096 gives 0.512
  // and so 4096 × 3072. The floor of 1 matters for extreme strips, where 10000 × 1 would round to
  // a height of 0 and the resizers refuse that.
  const auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(v * scale))); };
  const std::uint32_t w = side(picture.width()), h = side(picture.height());
  if (half_size) return image::resize_triangle(picture, w, h);
  return resize_lanczos3(picture, w, h);
}

}  // namespace

// For format 1 the general decoder finds size and layout in the JPEG itself; format 2 depends on
// the width, height, colors and bits delivered beside the bytes.
Result<Image> decode_processed_raw_image(const ProcessedRawImage& processed) {
  switch (processed.format) {
    case 1: {
      auto picture = decode_image(processed.data);
      if (!picture) return failf("Failed to decode processed RAW JPEG preview: {}", picture.error());
      return picture;
    }
    case 2: return decode_bitmap(processed);
    default: return failf("Unsupported processed RAW image format: {}", processed.format);
  }
}

Result<MaybeJpeg> render_raw_image(const std::filesystem::path& path, std::uint32_t size,
                                   const RawDisplayOptions& options) {
  // An error from the embedded preview is dropped here just like an absent one, so in embedded
  // mode both lead on to the rendering.
  if (options.mode == RawPreviewMode::embedded)
    if (auto embedded = extract_raw_thumbnail_for_size(path, size); embedded && *embedded) return embedded;
  if (auto rendered = rendered_thumbnail(path, size, options)) return rendered;
  // In rendered mode this is the last source, so its error or its none goes to the caller
  // unchanged. Embedded mode has already tried it above and ends with none instead.
  if (options.mode == RawPreviewMode::rendered) return extract_raw_thumbnail_for_size(path, size);
  return MaybeJpeg();
}

Result<MaybeJpeg> create_raw_thumbnail(const std::filesystem::path& path, std::uint32_t orientation,
                                       std::uint32_t size, const RawDisplayOptions& options) {
  // Success with an empty optional still means no thumbnail, hence the double test before
  // returning.
  if (auto made = render_raw_image(path, size, options); made && *made) return made;
  // The EXIF thumbnail is turned by the orientation delivered with it, not by the caller's value.
  // A failure to read, decode or encode it falls through to the last way.
  if (auto t = exif::read_exif_thumbnail(path, size); t && *t)
    if (auto picture = decode_image((*t)->bytes))
      if (auto jpeg = cache::resize_and_encode_thumbnail(*picture, (*t)->orientation, size))
        return MaybeJpeg(std::move(*jpeg));
  return create_image_thumbnail_plain(path, orientation, size);
}

Result<RawPreview> render_raw_preview(const std::filesystem::path& path, const RawDisplayOptions& options,
                                      std::uint32_t maximum, bool half_size) {
  // Kept for the result as well: getting past the embedded attempt in this mode means that no
  // usable preview was found, so the same flag becomes embedded_unavailable at the end.
  const bool embedded_mode = options.mode == RawPreviewMode::embedded;
  if (embedded_mode)
    if (auto embedded = extract_largest_raw_preview(path); embedded && *embedded)
      return RawPreview{std::move(**embedded), "embedded", false};
  VYX_TRY(RawHandle raw, open_raw_file(path));
  VYX_TRY(ProcessedRawImage processed,
          render_raw_processed(raw, {.half_size = half_size, .check_data_errors = false,
                                     .auto_bright = options.auto_bright},
                               "Failed to process RAW preview"));
  VYX_TRY(Image picture, decode_processed_raw_image(processed));
  // Clearing it before the fitting and encoding keeps the payload and the decoded picture from
  // sitting in memory together with the buffers those steps need.
  processed = {};  // the rendering's bytes are not needed past this point
  VYX_TRY(Image fitted, fit_rendering(std::move(picture), maximum, half_size));
  VYX_TRY(JpegBytes jpeg, encode_rgb_jpeg(fitted));
  return RawPreview{std::move(jpeg), options.auto_bright ? "brightened" : "rendered", embedded_mode};
}

// The error text of the rendering is discarded, since the fallback's own result replaces it.
// Passing false for half_size also selects the Lanczos filter when the picture has to be fitted.
Result<MaybeJpeg> render_raw_preview_for_display(const std::filesystem::path& path, const RawDisplayOptions& options) {
  auto preview = render_raw_preview(path, options, kRawDisplayPreviewSize, false);
  if (preview) return MaybeJpeg(std::move(preview->bytes));
  return encode_embedded_raw_preview(path);
}

}  // namespace vyx::image
