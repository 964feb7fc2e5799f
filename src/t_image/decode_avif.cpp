// AVIF through libheif (Debian's libheif links dav1d and aom) from memory: the primary image,
// RGB or RGBA by its alpha, 8-bit or — for 10- and 12-bit files — 16-bit samples. libheif's own
// size limit refuses absurd headers while parsing; the handle's size is checked against the
// pixel budget before anything is decoded.
#include <libheif/heif.h>

#include <memory>

#include "t_image/codecs.hpp"
#include "t_image/heif_support.hpp"
#include "t_image/limits.hpp"

namespace vyx::image::codec {
namespace {

// Opens a libheif context over the caller's bytes, takes the primary handle, reads its size, alpha
// and depth, has libheif decode to one interleaved RGB plane, then copies that plane into an
// Image. Each libheif object is held by a unique_ptr, so every early return releases it. The alpha
// and depth flags taken from the handle decide the requested chroma, the budget checks and the
// layout, so those three have to stay in step.
constexpr int kHeifMaxSide = 65535;

std::string error_text(const heif_error& e) { return format_heif_error(e.code, e.subcode, e.message); }

}  // namespace

Result<Image> decode_avif(Bytes bytes) {
  ensure_heif_initialized();
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return fail("Failed to allocate heif context");
  heif_context_set_maximum_image_size_limit(ctx.get(), kHeifMaxSide);
  // The context goes on reading from the caller's buffer, so bytes must stay valid until ctx is
  // destroyed at the end of this call.
  heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return fail(error_text(err));
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok || !raw_handle) return fail(error_text(err));
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                  heif_image_handle_release);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  if (w <= 0 || h <= 0) return fail("libheif returned empty dimensions");
  const unsigned channels = alpha ? 4 : 3;
  VYX_TRY_STATUS(check_pixel_budget(std::uint32_t(w), std::uint32_t(h), channels, deep ? 2 : 1));

  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw_image = nullptr;
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, nullptr);
  if (err.code != heif_error_Ok || !raw_image) return fail(error_text(err));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);

  const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (iw <= 0 || ih <= 0) return fail("libheif returned empty dimensions");
  if (!plane || stride <= 0) return fail("libheif returned empty plane");
  // The output is sized by the decoded image, not by the handle, so these dimensions get their own
  // check before Image allocates.
  VYX_TRY_STATUS(check_pixel_budget(std::uint32_t(iw), std::uint32_t(ih), channels, deep ? 2 : 1));

  const Layout layout = deep ? (alpha ? Layout::rgba16 : Layout::rgb16) : (alpha ? Layout::rgba8 : Layout::rgb8);
  Image out(layout, std::uint32_t(iw), std::uint32_t(ih));
  // Rows may be padded, so stride can exceed row_bytes and the copy goes row by row. A smaller
  // stride would make the last memcpy read past the plane.
  if (std::size_t(stride) < out.row_bytes()) return fail("libheif returned invalid stride");
  for (int y = 0; y < ih; ++y) std::memcpy(out.row(std::uint32_t(y)), plane + std::size_t(y) * stride, out.row_bytes());
  if (deep) {
    // Widen 10/12-bit samples to the full 16-bit range by repeating their top bits.
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    // These bounds keep both shift counts below from going negative; samples that already fill 16
    // bits need no widening.
    if (bits > 8 && bits < 16) {
      auto* p = out.bytes().data();
      for (std::size_t i = 0; i + 1 < out.bytes().size(); i += 2) {
        std::uint16_t v;
        std::memcpy(&v, p + i, 2);
        // With 10 bits this is v << 6 | v >> 4, so 1023 becomes 65472 | 63 = 65535 and 0 stays 0.
        // A plain shift would leave white at 65472.
        v = std::uint16_t(v << (16 - bits) | v >> (2 * bits - 16));
        std::memcpy(p + i, &v, 2);
      }
    }
  }
  return out;
}

}  // namespace vyx::image::codec
