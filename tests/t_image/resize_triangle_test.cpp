/*
 * Checks resize_triangle_native against a slow reference that evaluates the same triangle filter
 * directly in doubles. Each case fills a source with random samples, resizes it, confirms layout
 * and size, and compares the largest difference over the samples with a tolerance in that sample
 * type's own units. Both pictures are read through sample(), so one comparison loop serves 8-bit,
 * 16-bit and float layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "t_image/resize_triangle.hpp"

namespace vyx::image {
namespace {

// The index counts samples, not pixels: pixel p, channel c is p * channels + c. memcpy reads the
// wider types from the byte buffer without alignment or aliasing trouble.
double sample(const Image& img, std::size_t index) {
  switch (sample_type(img.layout())) {
    case SampleType::u8: return img.bytes()[index];
    case SampleType::u16: {
      std::uint16_t v;
      std::memcpy(&v, img.bytes().data() + index * 2, 2);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, img.bytes().data() + index * 4, 4);
      return v;
    }
  }
}

// The triangle filter in double precision, colours premultiplied by alpha where there is one.
std::vector<double> reference(const Image& src, std::uint32_t dw, std::uint32_t dh) {
  const unsigned ch = src.channels();
  const bool alpha = has_alpha(src.layout());
  // Normalised weights of the source pixels for output pixel i along one axis. For s = 4, d = 2, i
  // = 0, scale and stretch are 2 and center is 1, so pixels 0, 1, 2 get 0.75, 0.75, 0.25 and pixel
  // 3 falls outside; dividing by 1.75 gives 3/7, 3/7, 1/7.
  auto weights = [](std::uint32_t s, std::uint32_t d, std::uint32_t i) {
    // When enlarging, scale drops below 1 but stretch stays 1, so the filter still reaches
    // neighbouring source pixels.
    double scale = double(s) / d, stretch = std::max(1.0, scale), center = (i + 0.5) * scale;
    std::vector<std::pair<std::uint32_t, double>> w;
    double sum = 0;
    for (std::uint32_t j = 0; j < s; ++j) {
      double x = std::abs((j + 0.5 - center) / stretch);
      if (x < 1) {
        w.emplace_back(j, 1 - x);
        sum += 1 - x;
      }
    }
    for (auto& p : w) p.second /= sum;
    return w;
  };
  std::vector<double> out(std::size_t(dw) * dh * ch);
  for (std::uint32_t y = 0; y < dh; ++y)
    for (std::uint32_t x = 0; x < dw; ++x) {
      std::vector<double> acc(ch, 0.0);
      for (auto [sy, wy] : weights(src.height(), dh, y))
        for (auto [sx, wx] : weights(src.width(), dw, x)) {
          const std::size_t at = (std::size_t(sy) * src.width() + sx) * ch;
          const double a = alpha ? sample(src, at + ch - 1) : 1.0;
          // Alpha is summed unmultiplied; multiplying it by itself would spoil the division that
          // restores the colours below.
          for (unsigned c = 0; c < ch; ++c) acc[c] += wx * wy * (alpha && c == ch - 1 ? a : sample(src, at + c) * a);
        }
      for (unsigned c = 0; c < ch; ++c) {
        double v = acc[c];
        // Undo the premultiplication; a fully transparent result has no colour to recover and
        // becomes 0.
        if (alpha && c < ch - 1) v = acc[ch - 1] > 0 ? acc[c] / acc[ch - 1] : 0;
        out[(std::size_t(y) * dw + x) * ch + c] = v;
      }
    }
  return out;
}

// Every layout keeps its own: 16-bit and float pictures are not cut to 8 bits on the way.
TEST(ResizeTriangleNative, KeepsTheLayoutAndAgreesWithADoublePrecisionReference) {
  // The fixed seed gives each run the same pictures.
  std::mt19937 rng(11);
  struct Case {
    Layout layout;
    std::uint32_t sw, sh, dw, dh;
    double tolerance;  // in units of the sample type (the weights are fixed point, 1/16384)
  };
  const Case cases[] = {
      {Layout::grey8, 61, 47, 20, 15, 1.0},       {Layout::grey_alpha8, 40, 30, 13, 9, 1.0},
      {Layout::grey16, 61, 47, 20, 15, 4.0},      {Layout::rgb16, 97, 61, 30, 19, 4.0},
      {Layout::rgba16, 83, 57, 29, 20, 4.0},      {Layout::rgb32f, 64, 48, 16, 12, 5e-4},
      {Layout::rgba32f, 50, 40, 7, 5, 5e-4},      {Layout::rgb16, 20, 10, 40, 20, 4.0},  // enlarged
      {Layout::rgb8, 64, 48, 16, 12, 1.0},
  };
  for (const auto& c : cases) {
    Image src(c.layout, c.sw, c.sh);
    const std::size_t samples = std::size_t(c.sw) * c.sh * channel_count(c.layout);
    for (std::size_t i = 0; i < samples; ++i) {
      switch (sample_type(c.layout)) {
        case SampleType::u8: src.bytes()[i] = static_cast<std::uint8_t>(rng()); break;
        case SampleType::u16: {
          auto v = static_cast<std::uint16_t>(rng());
          std::memcpy(src.bytes().data() + 2 * i, &v, 2);
          break;
        }
        default: {
          float v = float(rng() % 4000) / 1000.0f;  // HDR values up to 4 stay as they are
          std::memcpy(src.bytes().data() + 4 * i, &v, 4);
        }
      }
    }
    auto got = resize_triangle_native(src, c.dw, c.dh);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->layout(), c.layout);
    ASSERT_EQ(got->width(), c.dw);
    ASSERT_EQ(got->height(), c.dh);
    const auto want = reference(src, c.dw, c.dh);
    const unsigned ch = channel_count(c.layout);
    const double alpha_top = sample_type(c.layout) == SampleType::u16 ? 65535 : sample_type(c.layout) == SampleType::u8 ? 255 : 4;
    double worst = 0;
    // The alpha of sample i's pixel is at i - i % ch + ch - 1: with four channels, sample 9 looks
    // at 11. Alpha samples themselves are compared however small they are. The reference is not
    // rounded, so integer layouts spend up to 0.5 of their tolerance on rounding alone.
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Colours of nearly transparent results are defined by very little light.
      if (has_alpha(c.layout) && i % ch != ch - 1 && want[i - i % ch + ch - 1] < alpha_top / 32) continue;
      worst = std::max(worst, std::abs(want[i] - sample(*got, i)));
    }
    EXPECT_LE(worst, c.tolerance) << int(c.layout) << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

}  // namespace
}  // namespace vyx::image
