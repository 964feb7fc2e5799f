// PNG output through libpng, into memory. 8- and 16-bit layouts are written as they are; float
// pictures go out as 16-bit (clamped to 0..1). Errors jump back to `run`, whose frame holds
// only plain locals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "t_image/encode.hpp"
#include "t_image/png_messages.hpp"

namespace vyx::image {
namespace {

// What libpng's callbacks fill during one encode: `on_write` reaches the whole struct through the
// io pointer, the message handlers get only `message` through the error pointer.
struct PngOut {
  Bytes bytes;
  PngMessage message;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}
// Does nothing, but has to be given: for a null flush function libpng falls back to its own, which
// treats the io pointer as a FILE*.
void on_flush(png_structp) {}

int color_type_of(Layout l) {
  switch (channel_count(l)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGBA;
  }
}

int filter_flags(PngFilter f) {
  switch (f) {
    case PngFilter::none: return PNG_FILTER_NONE;
    case PngFilter::sub: return PNG_FILTER_SUB;
    case PngFilter::up: return PNG_FILTER_UP;
    case PngFilter::average: return PNG_FILTER_AVG;
    case PngFilter::paeth: return PNG_FILTER_PAETH;
    // With every filter allowed, libpng picks one for each row.
    default: return PNG_ALL_FILTERS;
  }
}

// Float samples as 16-bit, so the file keeps more than 8 bits of them.
Image float_to_16(const Image& src) {
  const Layout out = src.channels() == 3 ? Layout::rgb16 : Layout::rgba16;
  Image dst(out, src.width(), src.height());
  const std::size_t n = std::size_t(src.width()) * src.height() * src.channels();
  const std::uint8_t* in = src.bytes().data();
  std::uint8_t* o = dst.bytes().data();
  for (std::size_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, in + 4 * i, 4);
    // The comparison is false for NaN, so NaN becomes 0 just as negative samples do, and `lround`
    // never sees it.
    const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    // Rounds to the nearest step: 0.5 gives 32767.5 and is stored as 32768.
    const std::uint16_t s = std::uint16_t(std::lround(c * 65535.0f));
    std::memcpy(o + 2 * i, &s, 2);
  }
  return dst;
}

// Returns false when libpng reports an error at any step, since its jump lands in the `setjmp`
// below. The output and message live in the caller's frame, so they outlast that jump.
bool run(png_structp png, png_infop info, PngOut* out, const Image& image, const PngOptions& options) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, on_write, on_flush);
  png_set_compression_level(png, std::clamp(options.compression, 0, 9));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter_flags(options.filter));
  png_set_IHDR(png, info, image.width(), image.height(), int(bytes_per_sample(image.layout()) * 8),
               color_type_of(image.layout()), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, so little-endian machines need the swap. It is set
  // after the header is written and before the first row, as libpng expects of transformations.
  if (bytes_per_sample(image.layout()) == 2 && std::endian::native == std::endian::little)
    png_set_swap(png);
  for (std::uint32_t y = 0; y < image.height(); ++y)
    png_write_row(png, const_cast<png_bytep>(image.row(y)));
  png_write_end(png, nullptr);
  return true;
}

// Frees the write struct, and the info struct if there is one, on every return from `encode_png`.
// It sits in that frame, which a libpng jump into `run` does not unwind.
struct WriteGuard {
  png_structp png;
  png_infop info;
  ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

Result<Bytes> encode_png(const Image& image, const PngOptions& options) {
  if (image.empty()) return fail("Failed to encode PNG: the picture has no pixels");
  // The converted picture has 16-bit samples, so this call recurses only once.
  if (sample_type(image.layout()) == SampleType::f32) return encode_png(float_to_16(image), options);
  PngOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out.message, png_message_error, png_message_warning);
  if (!png) return fail("Failed to encode PNG: cannot create the encoder");
  WriteGuard guard{png, png_create_info_struct(png)};
  if (!guard.info) return fail("Failed to encode PNG: cannot create the encoder");
  if (!run(png, guard.info, &out, image, options)) return failf("Failed to encode PNG: {}", out.message.text);
  return std::move(out.bytes);
}

}  // namespace vyx::image
