/*
 * Checks the picture steps behind a thumbnail on small inputs built in memory: the target size,
 * the turning by orientation, the triangle resize, and finding and decoding the preview inside an
 * Affinity document. The resize is compared with a slow reference written here, the document
 * parser with containers that affinity_document assembles, and the rest with tables. No library or
 * file is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "t_cache_storage/affinity_preview.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_image/resize_triangle.hpp"
#include "t_image/encode.hpp"

namespace vyx::cache {
namespace {

using image::Image;
using image::Layout;
using image::resize_triangle;

TEST(FitThumbnailSize, Table) {
  struct Case {
    std::uint32_t w, h, s, ew, eh;
  };
  // The long side shrinks to s, but the short side is not taken below 128: 10000x1000 becomes
  // 1280x128, not 512x51. At 10000x100 the short side is already under 128, so the size stays.
  // Smaller pictures are not enlarged, 499.5 rounds to 500, and a zero side or zero size gives
  // 1x1.
  const Case cases[] = {{4000, 3000, 512, 512, 384}, {10000, 100, 512, 10000, 100}, {10000, 1000, 512, 1280, 128},
                        {1, 1, 512, 1, 1},           {300, 200, 0, 1, 1},           {300, 200, 512, 300, 200},
                        {1000, 999, 500, 500, 500},  {0, 5, 512, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(fit_thumbnail_size(c.w, c.h, c.s), (std::pair{c.ew, c.eh})) << c.w << "x" << c.h << "@" << c.s;
}

TEST(ConvertImageColor, EightOrientationsOnATwoByThreeGrid) {
  // Grey pixels 1..6 in rows: [1 2] [3 4] [5 6].
  Image src(Layout::grey8, 2, 3, {1, 2, 3, 4, 5, 6});
  struct Case {
    std::uint32_t orientation, w, h;
    std::vector<std::uint8_t> px;
  };
  // Six different values on a grid that is not square expose a wrong direction or swapped sides.
  // For 6, a clockwise quarter turn, the left column read upwards (5 3 1) becomes the top row.
  // Orientations 5 to 8 swap width and height; the unknown value 9 leaves the picture alone.
  const Case cases[] = {
      {1, 2, 3, {1, 2, 3, 4, 5, 6}}, {2, 2, 3, {2, 1, 4, 3, 6, 5}}, {3, 2, 3, {6, 5, 4, 3, 2, 1}},
      {4, 2, 3, {5, 6, 3, 4, 1, 2}}, {5, 3, 2, {1, 3, 5, 2, 4, 6}}, {6, 3, 2, {5, 3, 1, 6, 4, 2}},
      {7, 3, 2, {6, 4, 2, 5, 3, 1}}, {8, 3, 2, {2, 4, 6, 1, 3, 5}}, {9, 2, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Image out = convert_image_color(src, c.orientation);
    EXPECT_EQ(out.width(), c.w) << c.orientation;
    EXPECT_EQ(out.height(), c.h) << c.orientation;
    EXPECT_EQ(out.bytes(), c.px) << "orientation " << c.orientation;
  }
}

// The same triangle filter in double precision, premultiplied for RGBA.
std::vector<double> reference(const Image& src, std::uint32_t dw, std::uint32_t dh) {
  const unsigned ch = src.channels();
  // Weights of the source samples for output index i along one axis. From 64 to 16, scale is 4 and
  // index 0 is centred at 2, so samples 0 to 5 count with 0.625, 0.875, 0.875, 0.625, 0.375 and
  // 0.125. When enlarging, stretch stays at 1, so the filter still reaches one source pixel to
  // each side.
  auto weights = [](std::uint32_t s, std::uint32_t d, std::uint32_t i) {
    double scale = double(s) / d, stretch = std::max(1.0, scale), center = (i + 0.5) * scale;
    std::vector<std::pair<int, double>> w;
    double sum = 0;
    for (int j = 0; j < int(s); ++j) {
      double x = std::abs((j + 0.5 - center) / stretch);
      if (x < 1) {
        w.emplace_back(j, 1 - x);
        sum += 1 - x;
      }
    }
    // The filter is cut off at the borders, so the sum varies (3.5 in the example above). Without
    // this division the brightness would depend on the position.
    for (auto& p : w) p.second /= sum;
    return w;
  };
  std::vector<double> out(std::size_t(dw) * dh * ch);
  for (std::uint32_t y = 0; y < dh; ++y)
    for (std::uint32_t x = 0; x < dw; ++x) {
      std::vector<double> acc(ch, 0.0);
      for (auto [sy, wy] : weights(src.height(), dh, y))
        for (auto [sx, wx] : weights(src.width(), dw, x)) {
          const std::uint8_t* p = src.row(sy) + std::size_t(sx) * ch;
          double a = ch == 4 ? p[3] : 1.0;
          // Colours are weighted by alpha, alpha itself is not. With three channels a is 1 and
          // drops out.
          for (unsigned c = 0; c < ch; ++c) acc[c] += wx * wy * (c == 3 ? p[c] : p[c] * a);
        }
      for (unsigned c = 0; c < ch; ++c) {
        double v = acc[c];
        // Divides the alpha weighting out again. A fully transparent result has no colour to
        // recover, so it becomes 0 and avoids a division by zero.
        if (ch == 4 && c < 3) v = acc[3] > 0 ? acc[c] / acc[3] : 0;
        out[(std::size_t(y) * dw + x) * ch + c] = v;
      }
    }
  return out;
}

TEST(ResizeTriangle, AgreesWithADoublePrecisionReferenceWithinOne) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  struct Case {
    Layout layout;
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{Layout::rgb8, 64, 48, 16, 12},  {Layout::rgb8, 97, 61, 30, 19}, {Layout::rgb8, 50, 40, 1, 1},
                        {Layout::rgba8, 64, 48, 16, 12}, {Layout::rgba8, 83, 57, 29, 20}, {Layout::rgba8, 9, 7, 1, 1},
                        {Layout::rgb8, 10, 10, 7, 3}};
  for (const auto& c : cases) {
    Image src(c.layout, c.sw, c.sh);
    for (auto& b : src.bytes()) b = static_cast<std::uint8_t>(rng());
    auto got = resize_triangle(src, c.dw, c.dh);
    ASSERT_TRUE(got) << got.error();
    auto want = reference(src, c.dw, c.dh);
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Colours of nearly transparent results are defined by very little light: compare them
      // where the result carries some alpha.
      if (src.channels() == 4 && i % 4 != 3 && want[i - i % 4 + 3] < 8) continue;
      worst = std::max(worst, std::abs(want[i] - got->bytes()[i]));
    }
    EXPECT_LE(worst, 1.0) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResizeTriangle, TransparentPixelsDoNotBleed) {
  // Left half opaque blue, right half fully transparent red.
  Image src(Layout::rgba8, 8, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* p = src.row(y) + x * 4;
      // The right half sets red only and relies on a new Image being filled with zeros, which
      // leaves its alpha at 0.
      if (x < 4) {
        p[2] = 255;
        p[3] = 255;
      } else {
        p[0] = 255;
      }
    }
  auto got = resize_triangle(src, 3, 1);
  ASSERT_TRUE(got);
  for (std::uint32_t x = 0; x < 3; ++x) {
    const std::uint8_t* p = got->row(0) + x * 4;
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 0) << "red bled into pixel " << x;
    }
  }
  // From 8 to 3 the scale is 2.67 and the last pixel is centred at 6.67, so it reaches back to
  // 4.0. The last opaque sample sits at 3.5, outside that range, and alpha must be exactly 0.
  EXPECT_EQ(got->row(0)[2 * 4 + 3], 0) << "the right end stays transparent";
}

std::vector<std::uint8_t> affinity_document(std::uint16_t version, std::uint8_t flags, std::uint64_t block,
                                            const std::vector<std::uint8_t>& preview, std::size_t cut = 0) {
  // block is the offset of the preview block and must be at least 32, because the header fields
  // written below end at byte 31.
  std::vector<std::uint8_t> d(block, 0);
  // Stores the low n bytes of v, least significant first. It does not grow the buffer, so d must
  // already reach at + n.
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint8_t head[] = {0x00, 0xFF, 0x4B, 0x41};
  std::copy(head, head + 4, d.begin());
  put(4, version, 2);
  d[6] = flags;
  std::copy_n("nsrP#Inf", 8, d.begin() + 8);
  put(24, block, 8);
  // Makes room for the 29 bytes that precede the preview; the preview itself is appended after
  // them.
  d.resize(block + 29);
  const std::uint8_t magic[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x54, 0x68, 0x6D, 0x62};
  std::copy(magic, magic + 8, d.begin() + block);
  put(block + 8, 1, 4);
  put(block + 12, preview.size() + 13, 4);
  put(block + 16, 29, 4);
  put(block + 20, 0, 4);
  put(block + 24, preview.size(), 4);
  d[block + 28] = 1;
  d.insert(d.end(), preview.begin(), preview.end());
  // Cuts bytes off the end while the stored lengths stay as they were, which imitates a truncated
  // document.
  d.resize(d.size() - cut);
  return d;
}

TEST(AffinityPreview, Table) {
  Image picture(Layout::rgba8, 4, 4);
  auto png = *image::encode_png(picture);
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(find_affinity_preview_in(affinity_document(10, 0, 80, png)), png);
  // Each refused document differs from the accepted one in a single argument: the preview bytes,
  // the version, the flags, the block offset or the missing last byte.
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(10, 0, 80, std::vector<std::uint8_t>(32, 1))));
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(13, 0, 80, png)));
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(10, 1, 80, png)));
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(10, 2, 80, png)));
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(10, 0, 71, png)));
  EXPECT_FALSE(find_affinity_preview_in(affinity_document(10, 0, 80, png, 1)));
  ASSERT_TRUE(decode_affinity_preview(png));
  // The finder returns this 4097 pixel wide PNG; it is the decoding step that refuses it.
  auto wide = *image::encode_png(Image(Layout::grey8, 4097, 1));
  EXPECT_TRUE(find_affinity_preview_in(affinity_document(10, 0, 80, wide)));
  EXPECT_FALSE(decode_affinity_preview(wide)) << "bytes but no picture";
}

}  // namespace
}  // namespace vyx::cache
