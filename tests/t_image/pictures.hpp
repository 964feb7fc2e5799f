// Small synthetic pictures for the image tests: every layout filled with a pattern whose
// samples differ from pixel to pixel and channel to channel.
#pragma once
#include <cstring>

#include "t_image/image.hpp"

namespace vyx::image::test {

inline Image pattern(Layout layout, std::uint32_t w, std::uint32_t h) {
  Image img(layout, w, h);
  const unsigned ch = img.channels();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c) {
        const unsigned v = (x * 37 + y * 11 + c * 71) & 0xFF;
        std::uint8_t* p = img.row(y) + (std::size_t(x) * ch + c) * bytes_per_sample(layout);
        switch (sample_type(layout)) {
          case SampleType::u8: *p = std::uint8_t(v); break;
          case SampleType::u16: {
            const std::uint16_t s = std::uint16_t(v * 257 + x % 7);
            std::memcpy(p, &s, 2);
            break;
          }
          case SampleType::f32: {
            const float f = float(v) / 255.0f;
            std::memcpy(p, &f, 4);
            break;
          }
        }
      }
  return img;
}

// A smooth RGB picture that survives lossy coding within a few levels.
inline Image smooth_rgb(std::uint32_t w, std::uint32_t h) {
  Image img(Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 3;
      p[0] = std::uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = std::uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 128;
    }
  return img;
}

inline unsigned sample16(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
  std::uint16_t v;
  std::memcpy(&v, img.row(y) + (std::size_t(x) * img.channels() + c) * 2, 2);
  return v;
}

}  // namespace vyx::image::test
