// The placeholder picture for documents without a usable preview, drawn with a few filled
// shapes and encoded once.
#include <cmath>

#include "t_image/affinity_preview.hpp"
#include "t_image/encode.hpp"

namespace vyx::image {
namespace {

constexpr std::uint32_t kSide = 512;

struct Canvas {
  Image img{Layout::rgba8, kSide, kSide};
  void put(int x, int y, std::uint8_t v) {
    if (x < 0 || y < 0 || x >= int(kSide) || y >= int(kSide)) return;
    std::uint8_t* p = img.row(std::uint32_t(y)) + x * 4;
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  template <class Inside>
  void fill(std::uint8_t v, Inside inside) {
    for (int y = 0; y < int(kSide); ++y)
      for (int x = 0; x < int(kSide); ++x)
        if (inside(x + 0.5, y + 0.5)) put(x, y, v);
  }
};

Image draw() {
  Canvas c;
  const double left = 104, right = 408, top = 56, bottom = 456, fold = 88;
  // The sheet, its top-right corner cut off, and the folded-over flap in a darker grey.
  c.fill(232, [&](double x, double y) {
    return x >= left && x <= right && y >= top && y <= bottom && (right - x) + (y - top) >= fold;
  });
  c.fill(200, [&](double x, double y) {
    return x >= right - fold && x <= right && y >= top && y <= top + fold && x - (right - fold) <= y - top;
  });
  // The band across the sheet.
  const double band_top = 212, band_bottom = 340;
  c.fill(196, [&](double x, double y) { return x >= left && x <= right && y >= band_top && y <= band_bottom; });
  // The picture symbol: a sun and two peaks.
  c.fill(248, [&](double x, double y) { return std::hypot(x - 196, y - 250) <= 18; });
  auto peak = [&](double cx, double half, double apex) {
    return [=](double x, double y) { return y <= 326 && y >= apex + std::abs(x - cx) * (326 - apex) / half; };
  };
  c.fill(150, peak(230, 70, 262));
  c.fill(130, peak(320, 80, 240));
  return std::move(c.img);
}

}  // namespace

const PreviewBytes& preview_placeholder_png() {
  static const PreviewBytes bytes = [] {
    auto png = encode_png(draw(), {.compression = 9, .filter = PngFilter::adaptive});
    return png ? std::move(*png) : PreviewBytes();
  }();
  return bytes;
}

}  // namespace vyx::image
