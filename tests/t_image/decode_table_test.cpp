// One small file per format and layout through the general decoder and the header-only size
// reader: the layout, the size and the pixels (exact for lossless formats, within a few levels
// for lossy ones) against the picture the file was made from.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image_fixtures.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"

namespace vyx::image {
namespace {

namespace fx = fixtures;

// The layout and the sides are given beside the expected picture, so that the test can check them
// before it compares samples.
struct Case {
  const char* name;
  fx::Bytes bytes;
  Layout layout;
  std::uint32_t w, h;
  Image expect;      // compared sample by sample
  int tolerance;     // 0: exact
};

// Compares the bytes at equal positions and keeps the largest gap. The loop runs over a's length
// and indexes b without a check, so both pictures must have the same layout and sides. For 16-bit
// layouts the result counts bytes and not sample levels, which is why those cases use a tolerance
// of 0.
int worst_difference(const Image& a, const Image& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.bytes().size(); ++i)
    worst = std::max(worst, std::abs(int(a.bytes()[i]) - int(b.bytes()[i])));
  return worst;
}

// A picture with few colours for the palette formats.
Image few_colours(std::uint32_t w, std::uint32_t h) {
  Image img(Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 3;
      // At the 6×5 size used below the largest values are 5 * 40 = 200 and 4 * 50 = 200, so the
      // casts cut nothing off and no two pixels share a colour. A width of 8 would already wrap,
      // as 7 * 40 = 280 becomes 24.
      p[0] = std::uint8_t(x * 40), p[1] = std::uint8_t(y * 50), p[2] = std::uint8_t((x + y) % 3 * 100);
    }
  return img;
}

// Converts to RGBA first and then overwrites every fourth byte, so the colours stay as they were.
// The parameter is a plain function pointer, so a lambda passed here cannot capture anything.
Image with_alpha(const Image& rgb, std::uint8_t (*alpha)(std::uint32_t, std::uint32_t)) {
  Image out = to_rgba8(rgb);
  for (std::uint32_t y = 0; y < out.height(); ++y)
    for (std::uint32_t x = 0; x < out.width(); ++x) out.row(y)[x * 4 + 3] = alpha(x, y);
  return out;
}

// Lossy codecs subsample colour: their fixture varies in brightness only, so ±3 holds.
Image neutral_ramp(std::uint32_t w, std::uint32_t h) {
  Image img(Layout::rgb8, w, h);
  // At 40×30 the brightest value is 40 + 39 * 3 + 29 * 2 = 215, which still fits a byte. A much
  // larger picture would wrap and put hard edges into the ramp.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) std::memset(img.row(y) + x * 3, int(40 + x * 3 + y * 2), 3);
  return img;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  const Image smooth = test::smooth_rgb(40, 30);
  const Image neutral = neutral_ramp(40, 30);
  const Image colours = few_colours(6, 5);
  // The lowest alpha lies in the far corner: 255 - 8 * 25 - 6 = 49. Changing the 9×7 size changes
  // this bound.
  const Image rgba = with_alpha(test::pattern(Layout::rgb8, 9, 7), [](std::uint32_t x, std::uint32_t y) {
    return std::uint8_t(255 - x * 25 - y);  // never 0: lossless WebP may drop colour under alpha 0
  });
  for (Layout l : {Layout::grey8, Layout::grey16, Layout::rgba8, Layout::rgba16}) {
    const Image src = test::pattern(l, 11, 6);
    c.push_back({"png", *encode_png(src), l, 11, 6, src, 0});
  }
  c.push_back({"jpeg", *encode_jpeg_baseline(smooth, 95), Layout::rgb8, 40, 30, smooth, 3});
  // The fixture gets only the size, so it has to draw the same picture as test::smooth_rgb(40, 30)
  // for this comparison to hold.
  c.push_back({"jpeg progressive", fx::progressive_jpeg(40, 30), Layout::rgb8, 40, 30, smooth, 3});
  {
    // The GIF's first colour is transparent: those pixels come back as transparent black.
    Image expect = to_rgba8(colours);
    // Every pixel with the colour of pixel (0, 0) is cleared in all four bytes, not just in alpha.
    // With few_colours that is pixel (0, 0) alone.
    for (std::uint32_t y = 0; y < 5; ++y)
      for (std::uint32_t x = 0; x < 6; ++x)
        if (std::memcmp(colours.row(y) + x * 3, colours.row(0), 3) == 0) std::memset(expect.row(y) + x * 4, 0, 4);
    c.push_back({"gif", fx::gif(colours, true), Layout::rgba8, 6, 5, expect, 0});
  }
  {
    // First frame of an animation, drawn at (1, 1) on a 6×5 screen.
    Image expect(Layout::rgba8, 6, 5);
    // Columns 1 to 4 and rows 1 to 3 are opaque grey 200, and the border of one pixel around them
    // stays as the new picture has it.
    for (std::uint32_t y = 1; y < 4; ++y)
      for (std::uint32_t x = 1; x < 5; ++x) std::memcpy(expect.row(y) + x * 4, "\xC8\xC8\xC8\xFF", 4);
    c.push_back({"gif animated", fx::animated_gif(6, 5), Layout::rgba8, 6, 5, expect, 0});
  }
  // Both row orders must give the same upright picture, so each expectation is the source itself.
  c.push_back({"bmp 24 bottom-up", fx::bmp(smooth, 24, false), Layout::rgb8, 40, 30, smooth, 0});
  c.push_back({"bmp 24 top-down", fx::bmp(colours, 24, true), Layout::rgb8, 6, 5, colours, 0});
  c.push_back({"bmp 32 bottom-up", fx::bmp(rgba, 32, false), Layout::rgba8, 9, 7, rgba, 0});
  c.push_back({"bmp 32 top-down", fx::bmp(rgba, 32, true), Layout::rgba8, 9, 7, rgba, 0});
  for (unsigned bits : {1u, 4u, 8u}) {
    Image expect(Layout::rgb8, 4, 2);
    const unsigned n = 1u << bits;
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) {
        // The index counts through the eight pixels and wraps at the palette size. Pixel (1, 1)
        // has index 5 with 4 or 8 bits, giving (50, 100, 250), but 5 % 2 = 1 with 1 bit, giving
        // (10, 20, 254).
        const unsigned i = (x + y * 4) % n;
        std::uint8_t* p = expect.row(y) + x * 3;
        p[0] = std::uint8_t(i * 10), p[1] = std::uint8_t(i * 20), p[2] = std::uint8_t(255 - i);
      }
    c.push_back({"bmp palette", fx::bmp_palette(bits), Layout::rgb8, 4, 2, expect, 0});
  }
  c.push_back({"webp lossy", fx::webp_lossy(neutral), Layout::rgb8, 40, 30, neutral, 3});
  c.push_back({"webp lossless", fx::webp_lossless(rgba), Layout::rgba8, 9, 7, rgba, 0});
  c.push_back({"webp animated", fx::webp_animated(8, 5), Layout::rgba8, 8, 5,
               with_alpha(test::pattern(Layout::rgb8, 8, 5), [](std::uint32_t, std::uint32_t) { return std::uint8_t(255); }), 0});
  // TIFF asks for tile sides in multiples of 16, and neither 21 nor 18 is one, so the tiled files
  // have tiles that reach past the edge and must be cut to the picture.
  for (Layout l : {Layout::rgb8, Layout::rgb16, Layout::grey_alpha8, Layout::rgba16}) {
    const Image src = test::pattern(l, 21, 18);
    c.push_back({"tiff strips", fx::tiff(src, false), l, 21, 18, src, 0});
    c.push_back({"tiff tiles", fx::tiff(src, true), l, 21, 18, src, 0});
  }
  c.push_back({"bigtiff", fx::tiff(colours, false, true), Layout::rgb8, 6, 5, colours, 0});
  {
    // A palette TIFF is expected as RGBA with full alpha, unlike the palette BMPs above, which are
    // expected as RGB. The last pixel (4, 2) is (6, 0, 249, 255).
    Image expect(Layout::rgba8, 5, 3);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        std::uint8_t* p = expect.row(y) + x * 4;
        p[0] = std::uint8_t(x + y), p[1] = 0, p[2] = std::uint8_t(255 - x - y), p[3] = 255;
      }
    c.push_back({"tiff palette", fx::tiff_palette(5, 3), Layout::rgba8, 5, 3, expect, 0});
  }
  c.push_back({"avif", fx::avif(neutral), Layout::rgb8, 40, 30, neutral, 3});
  return c;
}

// The first failed ASSERT ends the whole table, and the trace then names the case it stopped at.
TEST(DecodeTable, EveryFormatGivesItsLayoutSizeAndPixels) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(c.bytes);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout(), c.layout);
    ASSERT_EQ(img->width(), c.w);
    ASSERT_EQ(img->height(), c.h);
    // This checks the table itself. Together with the asserted sides above it makes both byte
    // arrays equally long, which worst_difference relies on.
    ASSERT_EQ(c.expect.layout(), c.layout);
    EXPECT_LE(worst_difference(*img, c.expect), c.tolerance);

    auto size = read_image_size(c.bytes);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (ImageSize{c.w, c.h}));
  }
}

// Floating-point TIFFs of 32 and 64 bits, grey to RGBA, become float pictures of linear light
// through the sRGB curve, grey spread to RGB and alpha as stored.
TEST(DecodeTable, FloatingPointTiffIsLinearLightThroughTheSrgbCurve) {
  auto srgb = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  for (unsigned bits : {32u, 64u})
    for (unsigned channels : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      auto img = decode_image(fx::tiff_float(7, 5, channels, bits));
      ASSERT_TRUE(img) << img.error();
      // Two channels are grey with alpha and four are RGBA, so an even count means alpha.
      const bool alpha = channels % 2 == 0;
      ASSERT_EQ(img->layout(), alpha ? Layout::rgba32f : Layout::rgb32f);
      ASSERT_EQ(img->width(), 7u);
      ASSERT_EQ(img->height(), 5u);
      const unsigned n = alpha ? 4 : 3;
      for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x) {
          float px[4];
          std::memcpy(px, img->row(y) + x * n * 4, n * 4);
          // The linear value peaks at (6 + 8 + 2) / 16 = 1, so it stays between 0 and 1. With one
          // or two channels k is left out, and all three samples must equal the same grey.
          for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(px[k], srgb((x + 2.0 * y + (channels >= 3 ? k : 0)) / 16), 1e-5);
          // The curve would turn 0.5 into about 0.735, so this fails if alpha is sent through it.
          if (alpha) EXPECT_FLOAT_EQ(px[3], 0.5f);
        }
    }
}

TEST(DecodeTable, RadianceHdrIsLinearRgbeThroughTheSrgbCurve) {
  // Flat and run-length coded scanlines must give the same pixels. Radiance uses this run-length
  // form only from a width of 8 up, so the 12 columns should not be cut below that.
  for (bool rle : {false, true}) {
    const fx::Bytes bytes = fx::rgbe(12, 3, rle);
    auto img = decode_image(bytes);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->layout(), Layout::rgb32f);
    ASSERT_EQ(img->width(), 12u);
    ASSERT_EQ(img->height(), 3u);
    // Both branches are used: red at x = 0 is 0.5 / 256 = 0.00195, on the straight part, and at x
    // = 1 it is 0.00586, on the power part.
    auto srgb = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 12; ++x) {
        float px[3];
        std::memcpy(px, img->row(y) + x * 12, 12);
        // Mantissas (x, y, 7) at exponent 128: (m + 0.5) / 256 linear.
        EXPECT_NEAR(px[0], srgb((x + 0.5) / 256), 1e-5);
        EXPECT_NEAR(px[1], srgb((y + 0.5) / 256), 1e-5);
        EXPECT_NEAR(px[2], srgb(7.5 / 256), 1e-5);
      }
    EXPECT_EQ(*read_image_size(bytes), (ImageSize{12, 3}));
  }
}

// guess_format looks at the bytes, while format_from_extension takes the name in either case and
// with or without the dot.
TEST(DecodeTable, FormatFromContentElseFromTheExtension) {
  EXPECT_EQ(guess_format(fx::bmp_palette(1)), ImageFormat::bmp);
  EXPECT_EQ(guess_format(fx::avif(test::smooth_rgb(8, 8))), ImageFormat::avif);
  EXPECT_EQ(format_from_extension("JPG"), ImageFormat::jpeg);
  EXPECT_EQ(format_from_extension(".Tif"), ImageFormat::tiff);
  EXPECT_EQ(format_from_extension("rgbe"), ImageFormat::rgbe);
  EXPECT_EQ(format_from_extension("heic"), ImageFormat::unknown);
  // Content wins over a wrong extension.
  auto png = decode_image(*encode_png(test::pattern(Layout::rgb8, 3, 3)), "jpg");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width(), 3u);
}

}  // namespace
}  // namespace vyx::image
