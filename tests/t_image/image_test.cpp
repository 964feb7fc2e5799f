/*
 * Checks sample conversion, turning, mirroring and cropping of pictures, and the limit on how much
 * memory a picture may take. The tests build very small pictures, by hand or from a test pattern,
 * and compare the results with values worked out beforehand. The geometry tests also check the
 * operations against each other, so a wrong direction in one of them shows up twice. The tests
 * share no state and can run in any order.
 */
#include "t_image/image.hpp"

#include <gtest/gtest.h>

#include "pictures.hpp"
#include "t_image/limits.hpp"

namespace vyx::image {
namespace {

TEST(ImageConvert, SamplesBecomeEightBitByTheRule) {
  // 16-bit round(v / 257), float clamp × 255 rounded, grey replicated, missing alpha 255.
  Image g16(Layout::grey_alpha16, 3, 1);
  // 128 is the largest value that still rounds to 0, as 128 / 257 = 0.498, and 32896 is exactly
  // 128 * 257.
  const std::uint16_t s[] = {0, 65535, 128, 32896, 65535, 0};
  std::memcpy(g16.bytes().data(), s, sizeof s);
  const Image rgba = to_rgba8(g16);
  const std::vector<std::uint8_t> want = {0, 0, 0, 255, 0, 0, 0, 128, 255, 255, 255, 0};
  EXPECT_EQ(rgba.bytes(), want);

  Image f(Layout::rgb32f, 2, 1);
  // 0.5 * 255 = 127.5 rounds up to 128 and 0.1 gives 26. Values outside 0 to 1 are clamped, and
  // NaN must become 0.
  const float fs[] = {-0.5f, 0.5f, 2.0f, 0.1f, 1.0f, NAN};
  std::memcpy(f.bytes().data(), fs, sizeof fs);
  const Image rgb = to_rgba8(f);
  const std::vector<std::uint8_t> want_f = {0, 128, 255, 255, 26, 255, 0, 255};
  EXPECT_EQ(rgb.bytes(), want_f);

  const Image grey = test::pattern(Layout::grey8, 2, 1);
  EXPECT_EQ(to_rgb8(grey).bytes(), (std::vector<std::uint8_t>{0, 0, 0, 37, 37, 37}));
}

TEST(ImageGeometry, TurnsAndMirrorsMoveWholePixels) {
  // 3×2 RGB16 picture; pixel (x, y) holds the value 10y + x in all three samples.
  Image img(Layout::rgb16, 3, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        const std::uint16_t v = std::uint16_t(10 * y + x);
        std::memcpy(img.row(y) + (x * 3 + c) * 2, &v, 2);
      }
  auto at = [](const Image& i, std::uint32_t x, std::uint32_t y) { return test::sample16(i, x, y, 0); };
  // The rows 0 1 2 and 10 11 12 become 10 0, then 11 1, then 12 2.
  const Image r90 = rotate90(img);
  ASSERT_EQ(r90.width(), 2u);
  ASSERT_EQ(r90.height(), 3u);
  EXPECT_EQ(at(r90, 0, 0), 10u);  // the bottom-left corner comes to the top left
  EXPECT_EQ(at(r90, 1, 0), 0u);
  EXPECT_EQ(at(r90, 1, 2), 2u);
  const Image r270 = rotate270(img);
  EXPECT_EQ(at(r270, 0, 0), 2u);  // the top-right corner comes to the top left
  EXPECT_EQ(at(r270, 1, 2), 10u);
  EXPECT_EQ(rotate90(rotate90(img)), rotate180(img));
  EXPECT_EQ(rotate270(rotate90(img)), img);
  EXPECT_EQ(at(rotate180(img), 0, 0), 12u);
  EXPECT_EQ(at(flip_horizontal(img), 0, 1), 12u);
  EXPECT_EQ(at(flip_vertical(img), 2, 0), 12u);
  EXPECT_EQ(flip_horizontal(flip_vertical(img)), rotate180(img));
}

TEST(ImageGeometry, CropIsClippedToThePicture) {
  const Image img = test::pattern(Layout::rgba8, 10, 8);
  // From column 7 only 10 - 7 = 3 of the 100 columns asked for exist, while rows 2 to 4 fit whole.
  const Image c = crop(img, 7, 2, 100, 3);
  ASSERT_EQ(c.width(), 3u);
  ASSERT_EQ(c.height(), 3u);
  EXPECT_EQ(0, std::memcmp(c.row(0), img.row(2) + 7 * 4, 12));
  EXPECT_TRUE(crop(img, 10, 0, 5, 5).empty());
}

TEST(PixelBudget, RefusesWhatWouldExceedOneGibibyte) {
  EXPECT_TRUE(check_pixel_budget(16384, 16384, 4, 1));  // exactly 1 GiB
  EXPECT_EQ(check_pixel_budget(16384, 16385, 4, 1).error(), "Image too large: 16384x16385");
  // The true product is near 2 to the power of 68, more than 64 bits can hold.
  EXPECT_EQ(check_pixel_budget(4294967295u, 4294967295u, 4, 4).error(),
            "Image too large: 4294967295x4294967295");  // no wrap-around
  // A zero side needs no memory, so the other side does not matter.
  EXPECT_TRUE(check_pixel_budget(0, 4294967295u, 4, 4));
}

}  // namespace
}  // namespace vyx::image
