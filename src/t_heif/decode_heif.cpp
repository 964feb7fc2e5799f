// libheif's primary image as RGB. Every libheif object has an owner, so each way out releases
// the image, the handle and the context.
#include <libheif/heif.h>

#include <memory>

#include "t_heif/heif.hpp"
#include "t_image/limits.hpp"
#include "t_utils/text.hpp"

namespace vyx::heif {
namespace {

// libheif refuses a header over this while parsing; the pixel budget decides below it.
constexpr int kHeifMaxSide = 65535;

std::string error_text(const heif_error& e) { return image::format_heif_error(e.code, e.subcode, e.message); }

}  // namespace

Result<HeifPrimary> open_heif_primary(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // `c_str()` below ends at the first NUL, so a path with one inside would open a different,
  // shorter name.
  if (text.empty() || text.find('\0') != std::string::npos || !utils::is_valid_utf8(text))
    return fail("Invalid file path");
  image::ensure_heif_initialized();
  // A `shared_ptr` given a deleter calls it even for a null pointer, so the deleter has to test
  // for a failed allocation itself.
  std::shared_ptr<heif_context> ctx(heif_context_alloc(), [](heif_context* c) {
    if (c) heif_context_free(c);
  });
  if (!ctx) return fail("Failed to allocate heif context");
  // Has to come before the read, because the limit is applied while the file is parsed.
  heif_context_set_maximum_image_size_limit(ctx.get(), kHeifMaxSide);
  heif_error err = heif_context_read_from_file(ctx.get(), text.c_str(), nullptr);
  if (err.code != heif_error_Ok) return fail(error_text(err));
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok || raw_handle == nullptr) return fail(error_text(err));
  // One owner for both: the handle is released before the context.
  struct Owned {
    // The destructor's body runs before the members are destroyed, which is what puts the handle's
    // release ahead of `ctx`.
    std::shared_ptr<heif_context> ctx;
    heif_image_handle* handle;
    ~Owned() { heif_image_handle_release(handle); }
  };
  std::shared_ptr<Owned> owned(new Owned{ctx, raw_handle});  // built in place: no temporary to release it
  const int w = heif_image_handle_get_width(raw_handle), h = heif_image_handle_get_height(raw_handle);
  if (w <= 0 || h <= 0) return fail("libheif returned empty dimensions");
  // `owner` becomes a `shared_ptr<void>` but keeps the deleter for `Owned`. The raw handle stays
  // valid only while a copy of `owner` lives.
  return HeifPrimary{owned, raw_handle, std::uint32_t(w), std::uint32_t(h),
                     heif_image_handle_has_alpha_channel(raw_handle) != 0};
}

Result<image::Image> decode_heif_rgb(const std::filesystem::path& path) {
  VYX_TRY(HeifPrimary primary, open_heif_primary(path));
  auto* handle = static_cast<heif_image_handle*>(primary.handle);
  const bool alpha = primary.alpha;
  // Checked on the handle's sides, before the decoder allocates any pixels. The channel count
  // matches the layout requested below, so a 4000x3000 picture counts 48 million samples with
  // alpha and 36 million without.
  VYX_TRY_STATUS(image::check_pixel_budget(primary.width, primary.height, alpha ? 4 : 3, 1));

  heif_image* raw_image = nullptr;
  // The null options mean libheif's defaults, which apply the file's rotation, mirroring and crop.
  const heif_error err = heif_decode_image(handle, &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (err.code != heif_error_Ok || raw_image == nullptr) return fail(error_text(err));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> decoded(raw_image, heif_image_release);

  // The copy below follows the decoded image's own sides, not the ones the handle announced.
  const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (w <= 0 || h <= 0) return fail("libheif returned empty dimensions");
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || stride <= 0) return fail("libheif returned empty plane");
  const std::size_t pixel = alpha ? 4 : 3;
  // The stride is in bytes and may include padding: 101 RGB pixels need 303 bytes, and with a
  // stride of 304 row 2 starts at byte 608. A stride below the row's length would make the copy
  // read into the next row and, at the last one, past the plane.
  if (std::size_t(stride) < std::size_t(w) * pixel) return fail("libheif returned invalid stride");

  image::Image out(image::Layout::rgb8, std::uint32_t(w), std::uint32_t(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = plane + std::size_t(y) * std::size_t(stride);
    std::uint8_t* row = out.row(std::uint32_t(y));
    if (!alpha) {
      std::memcpy(row, in, std::size_t(w) * 3);
      continue;
    }
    // Pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8.
    for (int x = 0; x < w; ++x) std::memcpy(row + x * 3, in + x * 4, 3);  // alpha dropped, no blending
  }
  return out;
}

}  // namespace vyx::heif
