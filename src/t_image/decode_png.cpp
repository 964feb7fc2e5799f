// PNG through libpng at every bit depth: palette and low-bit grey are expanded to 8 bits, tRNS
// becomes an alpha channel, 16-bit samples stay 16-bit in native byte order. An APNG decodes
// as its default image, the first frame. libpng's user limits and chunk cap come first, then
// the pixel budget; errors jump back to `run`, whose frame holds only plain locals.

#include <bit>

#include <fmt/format.h>

#include "t_image/codecs.hpp"
#include "t_image/limits.hpp"
#include "t_image/png_messages.hpp"

namespace vyx::image::codec {
namespace {


struct PngState {
  Bytes bytes;
  std::size_t at = 0;
  Image image;
  std::vector<png_bytep> rows;
  PngMessage message;
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (st->bytes.size() - st->at < length) png_error(png, "Hit end of file while reading PNG");
  std::memcpy(out, st->bytes.data() + st->at, length);
  st->at += length;
}

Layout layout_for(int color_type, int depth) {
  const bool wide = depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return wide ? Layout::grey16 : Layout::grey8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? Layout::grey_alpha16 : Layout::grey_alpha8;
    case PNG_COLOR_TYPE_RGB: return wide ? Layout::rgb16 : Layout::rgb8;
    default: return wide ? Layout::rgba16 : Layout::rgba8;
  }
}

bool run(png_structp png, png_infop info, PngState* st, const PngLimits& limits, std::string* error) {
  if (setjmp(png_jmpbuf(png))) {
    *error = st->message.text;
    return false;
  }
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_chunk_malloc_max(png, png_alloc_size_t(limits.chunk_max));
  png_set_read_fn(png, st, on_read);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color_type, nullptr, nullptr, nullptr);

  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const Layout layout = layout_for(png_get_color_type(png, info), png_get_bit_depth(png, info));
  if (auto budget = check_pixel_budget(width, height, channel_count(layout), bytes_per_sample(layout));
      !budget) {
    *error = budget.error();
    return false;
  }
  if (limits.max_pixel_bytes != 0 &&
      std::uint64_t(width) * height * bytes_per_pixel(layout) > limits.max_pixel_bytes) {
    *error = fmt::format("Image too large: {}x{}", width, height);
    return false;
  }
  st->image = Image(layout, width, height);
  if (png_get_rowbytes(png, info) != st->image.row_bytes()) {
    *error = "Unexpected PNG row size";
    return false;
  }
  st->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) st->rows[y] = st->image.row(y);
  // Not png_read_end: the chunks after the pixels add nothing here, and a file cut after its
  // image data still shows every pixel.
  png_read_image(png, st->rows.data());
  return true;
}

struct ReadGuard {
  png_structp png;
  png_infop info;
  ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

Result<Image> decode_png(Bytes bytes, const PngLimits& limits) {
  PngState st;
  st.bytes = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st.message, png_message_error, png_message_warning);
  if (!png) return fail("Failed to create PNG decoder");
  ReadGuard guard{png, png_create_info_struct(png)};
  if (!guard.info) return fail("Failed to create PNG decoder");
  std::string error;
  if (!run(png, guard.info, &st, limits, &error)) return fail(std::move(error));
  return std::move(st.image);
}

}  // namespace vyx::image::codec
