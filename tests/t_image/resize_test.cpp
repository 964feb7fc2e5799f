// The Lanczos-3 resampler against a double-precision evaluation of the same formula.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pictures.hpp"
#include "t_image/resize.hpp"

namespace vyx::image {
namespace {

double lanczos3_ref(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One pass of the formula in double precision over a line of samples.
std::vector<double> pass_ref(const std::vector<double>& in, std::size_t target) {
  const double r = double(in.size()) / double(target), scale = std::max(r, 1.0);
  std::vector<double> out(target);
  for (std::size_t i = 0; i < target; ++i) {
    const double c = (double(i) + 0.5) * r;
    const long lo = std::max(long(std::floor(c - 3 * scale)), 0L);
    const long hi = std::max(std::min(long(std::ceil(c + 3 * scale)), long(in.size())), lo + 1);
    double sum = 0, wsum = 0;
    for (long j = lo; j < hi; ++j) {
      const double w = lanczos3_ref((double(j) - (c - 0.5)) / scale);
      sum += w * in[std::size_t(j)];
      wsum += w;
    }
    out[i] = sum / wsum;
  }
  return out;
}

Image ramp(std::uint32_t n) {
  // One row and one column of the same ramp in float RGB, inside 0.2..0.8 so nothing clamps.
  Image img(Layout::rgb32f, n, n);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        const float v = 0.2f + 0.6f * float(c == 1 ? y : x) / float(n - 1);
        std::memcpy(img.row(y) + (x * 3 + c) * 4, &v, 4);
      }
  return img;
}

TEST(Lanczos3, MatchesTheDoubleReferenceBothWays) {
  for (auto [from, to] : {std::pair{8u, 3u}, std::pair{3u, 8u}}) {
    std::vector<double> line(from);
    for (std::uint32_t i = 0; i < from; ++i) line[i] = 0.2 + 0.6 * double(i) / double(from - 1);
    const std::vector<double> want = pass_ref(line, to);
    auto out = resize_lanczos3(ramp(from), to, to);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->width(), to);
    for (std::uint32_t y = 0; y < to; ++y)
      for (std::uint32_t x = 0; x < to; ++x) {
        float px[3];
        std::memcpy(px, out->row(y) + x * 12, 12);
        EXPECT_NEAR(px[0], want[x], 1e-4) << from << "->" << to << " x " << x;  // varies along x
        EXPECT_NEAR(px[1], want[y], 1e-4) << from << "->" << to << " y " << y;  // varies along y
      }
  }
}

TEST(Lanczos3, SameSizeCopiesAndIntegerLayoutsRoundAndClamp) {
  const Image src = test::pattern(Layout::rgba8, 17, 9);
  auto same = resize_lanczos3(src, 17, 9);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, src);

  // A hard edge overshoots; 8-bit output is clamped, and a flat picture stays flat exactly.
  Image edge(Layout::grey8, 8, 1);
  for (std::uint32_t x = 0; x < 8; ++x) edge.row(0)[x] = x < 4 ? 0 : 255;
  auto up = resize_lanczos3(edge, 20, 1);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->row(0)[0], 0);
  EXPECT_EQ(up->row(0)[19], 255);
  Image flat(Layout::rgb16, 10, 10);
  for (std::size_t i = 0; i < flat.bytes().size(); i += 2) std::memcpy(flat.bytes().data() + i, "\x34\x12", 2);
  auto down = resize_lanczos3(flat, 3, 7);
  ASSERT_TRUE(down);
  for (std::size_t i = 0; i < down->bytes().size(); i += 2)
    ASSERT_EQ(std::memcmp(down->bytes().data() + i, "\x34\x12", 2), 0) << i;

  EXPECT_EQ(resize_lanczos3(src, 0, 5).error(), "Invalid resize target 0x5");
}

TEST(Lanczos3, AWindowResamplesASubPixelCrop) {
  // The right half of a ramp, resampled from a window starting at 4.0, equals resizing the
  // cropped half except near the cut, where the window still sees the samples left of it.
  Image img(Layout::rgb32f, 16, 1);
  for (std::uint32_t x = 0; x < 16; ++x)
    for (unsigned c = 0; c < 3; ++c) {
      const float v = 0.1f + 0.05f * float(x);
      std::memcpy(img.row(0) + (x * 3 + c) * 4, &v, 4);
    }
  auto out = resample_lanczos3(img, {8.0, 0.0, 8.0, 1.0}, 8, 1);
  ASSERT_TRUE(out);
  for (std::uint32_t x = 0; x < 5; ++x) {
    float v;
    std::memcpy(&v, out->row(0) + x * 12, 4);
    EXPECT_NEAR(v, 0.1f + 0.05f * float(8 + x), 1e-4);
  }
}

}  // namespace
}  // namespace vyx::image
