// Layout conversions and the geometric operations of the picture type. The geometric operations
// move whole pixels as byte groups, so one loop serves every layout.
#include "t_image/image.hpp"

#include <algorithm>
#include <cmath>

namespace vyx::image {
namespace {

// One sample of any type as 8 bits.
inline std::uint8_t sample8(const std::uint8_t* p, SampleType t) {
  switch (t) {
    case SampleType::u8: return *p;
    case SampleType::u16: {
      std::uint16_t v;
      // Copied rather than read through a cast, since a byte pointer need not be aligned for the
      // wider type.
      std::memcpy(&v, p, 2);
      return std::uint8_t((v + 128u) / 257u);  // round(v / 257) for every 16-bit value
    }
    // Floats are taken as 0 to 1 and clamped: 0.5 gives 127.5, which rounds to 128, and 1.7 gives
    // 255.
    default: {
      float v;
      std::memcpy(&v, p, 4);
      if (!(v > 0.0f)) return 0;  // NaN as well
      if (v >= 1.0f) return 255;
      return std::uint8_t(std::lround(v * 255.0f));
    }
  }
}

// Writes 3 (RGB) or 4 (RGBA) 8-bit channels per pixel.
Image convert8(const Image& src, unsigned out_channels) {
  const Layout out_layout = out_channels == 3 ? Layout::rgb8 : Layout::rgba8;
  // A picture already in the wanted layout is returned as a copy; the overloads taking an rvalue
  // avoid even that by moving it.
  if (src.layout() == out_layout) return src;
  Image dst(out_layout, src.width(), src.height());
  const unsigned in_channels = src.channels();
  const SampleType t = sample_type(src.layout());
  const unsigned bps = bytes_per_sample(src.layout());
  // One or two channels mean grey, the second being alpha. For 16-bit grey with alpha, bps is 2,
  // so alpha sits at byte 2 and the next pixel at byte 4.
  const bool grey = in_channels <= 2;
  const bool alpha = has_alpha(src.layout());
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    const std::uint8_t* in = src.row(y);
    std::uint8_t* out = dst.row(y);
    for (std::uint32_t x = 0; x < src.width(); ++x) {
      // Sources without alpha come out opaque. For RGB output a source alpha is dropped, not
      // blended into the colours.
      std::uint8_t r, g, b, a = 255;
      if (grey) {
        r = g = b = sample8(in, t);
        if (alpha) a = sample8(in + bps, t);
      } else {
        r = sample8(in, t);
        g = sample8(in + bps, t);
        b = sample8(in + 2 * bps, t);
        if (alpha) a = sample8(in + 3 * bps, t);
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      if (out_channels == 4) out[3] = a;
      in += in_channels * bps;
      out += out_channels;
    }
  }
  return dst;
}

// Generic pixel remap: dst(x, y) = src(map(x, y)), for a destination of the given size.
template <class Map>
Image remap(const Image& src, std::uint32_t w, std::uint32_t h, Map map) {
  // Working from the destination writes each of its pixels exactly once. The map must return
  // coordinates inside the source, as nothing here checks them.
  Image dst(src.layout(), w, h);
  const unsigned bpp = bytes_per_pixel(src.layout());
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* out = dst.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      auto [sx, sy] = map(x, y);
      std::memcpy(out + std::size_t(x) * bpp, src.row(sy) + std::size_t(sx) * bpp, bpp);
    }
  }
  return dst;
}

}  // namespace

Image to_rgb8(const Image& src) { return convert8(src, 3); }
Image to_rgba8(const Image& src) { return convert8(src, 4); }
Image to_rgb8(Image&& src) {
  if (src.layout() == Layout::rgb8) return std::move(src);
  return convert8(src, 3);
}
Image to_rgba8(Image&& src) {
  if (src.layout() == Layout::rgba8) return std::move(src);
  return convert8(src, 4);
}

Image crop(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height) {
  // The corner is clamped before the size, so the subtractions below cannot wrap. In a picture 100
  // wide, x = 90 with width 30 leaves 10 columns, and x = 150 becomes 100 with width 0, which
  // gives an empty picture.
  x = std::min(x, src.width());
  y = std::min(y, src.height());
  width = std::min(width, src.width() - x);
  height = std::min(height, src.height() - y);
  Image dst(src.layout(), width, height);
  if (dst.empty()) return dst;  // nothing to copy (and no buffer to copy into)
  const std::size_t bpp = bytes_per_pixel(src.layout());
  for (std::uint32_t r = 0; r < height; ++r)
    std::memcpy(dst.row(r), src.row(y + r) + x * bpp, width * bpp);
  return dst;
}

Image flip_horizontal(const Image& src) {
  const std::uint32_t w = src.width();
  return remap(src, w, src.height(), [w](std::uint32_t x, std::uint32_t y) {
    return std::pair{w - 1 - x, y};
  });
}

Image flip_vertical(const Image& src) {
  // Rows keep their inner order, so each is copied whole instead of pixel by pixel through remap.
  Image dst(src.layout(), src.width(), src.height());
  for (std::uint32_t y = 0; y < src.height(); ++y)
    std::memcpy(dst.row(y), src.row(src.height() - 1 - y), src.row_bytes());
  return dst;
}

Image rotate90(const Image& src) {
  // Destination (x, y) shows source (y, h - 1 - x): the left column becomes the top row.
  const std::uint32_t h = src.height();
  // Width and height swap. For a source 3 wide and 2 high the result is 2 wide and 3 high, and its
  // (0, 0) shows source (0, 1), the bottom left corner.
  return remap(src, h, src.width(), [h](std::uint32_t x, std::uint32_t y) {
    return std::pair{y, h - 1 - x};
  });
}

Image rotate180(const Image& src) {
  const std::uint32_t w = src.width(), h = src.height();
  return remap(src, w, h, [w, h](std::uint32_t x, std::uint32_t y) {
    return std::pair{w - 1 - x, h - 1 - y};
  });
}

Image rotate270(const Image& src) {
  const std::uint32_t w = src.width();
  // The opposite turn: destination (0, 0) shows source (w - 1, 0), so the right column becomes the
  // top row.
  return remap(src, src.height(), w, [w](std::uint32_t x, std::uint32_t y) {
    return std::pair{w - 1 - y, x};
  });
}

Image apply_orientation(Image src, std::uint32_t orientation) {
  switch (orientation) {
    case 2: return flip_horizontal(src);
    case 3: return rotate180(src);
    case 4: return flip_vertical(src);
    // Turning and then mirroring makes (x, y) show source (y, x), a flip over the main diagonal;
    // case 7 flips over the other diagonal in the same way.
    case 5: return flip_horizontal(rotate90(src));
    case 6: return rotate90(src);
    case 7: return flip_horizontal(rotate270(src));
    case 8: return rotate270(src);
    default: return src;
  }
}

}  // namespace vyx::image
