// Pixels of drawn items: the ground outside tiles, the shadow's offset, reach and limits,
// transparency, quarter-turned and cut items, captions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base64.hpp"
#include "montage_fixtures.hpp"
#include "t_image/encode.hpp"
#include "t_montage/shadow.hpp"
#include "t_montage/tile.hpp"

namespace vyx::montage {
namespace {

using namespace testing;
constexpr Rgba kBg{100, 150, 200, 255};
constexpr Rgba kRed{200, 0, 0, 255};

// Draws one item with a white border colour on a kBg canvas. A failure is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value; the caller then gets an empty
// image.
image::Image draw(std::uint32_t W, std::uint32_t H, const MontageItem& it, const image::Image& source,
                  bool shadow) {
  auto r = render_montage_blocking({solid(W, H, kBg), &it, &source, Rgba{255, 255, 255, 255}, shadow});
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : image::Image{};
}

TEST(MontageTile, WithoutShadowTheGroundOutsideTheTileIsUntouched) {
  image::Image c = draw(100, 80, item(0.2f, 0.25f, 0.5f, 0.5f), solid(40, 30, kRed), false);
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      // The tile spans 0.2 x 100 = 20 up to 70 across and 0.25 x 80 = 20 up to 60 down, with the
      // end pixel excluded on both axes.
      bool inside = x >= 20 && x < 70 && y >= 20 && y < 60;
      ASSERT_EQ(pixel(c, x, y), inside ? kRed : kBg) << x << "," << y;
    }
}

TEST(MontageShadow, OffsetReachAndLimitsOnAThousandPixelPage) {
  // The unusual alpha of 77 would show any write to the fourth channel, which the shadow must
  // leave alone.
  image::Image canvas = solid(1000, 1000, {100, 150, 200, 77});
  const image::Image before = canvas;
  ItemGeometry g = item_geometry(item(0.4f, 0.4f, 0.2f, 0.2f), 1000, 1000);  // tile 400..600
  draw_montage_shadow(canvas, g);
  for (std::uint32_t y = 0; y < 1000; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x) {
      Rgba a = pixel(before, x, y), b = pixel(canvas, x, y);
      ASSERT_EQ(b[3], a[3]) << "alpha is never changed";
      // The shadow takes away at most 45 % of a channel, so 100 may not fall below 55.
      for (int ch = 0; ch < 3; ++ch) ASSERT_GE(b[ch], std::round(a[ch] * 0.55)) << x << "," << y;
      // Pixels under the tile are left out of the shadow. The check starts a few pixels inside the
      // tile's edge, so a thin rim where the shadow may reach under it is allowed.
      if (x > 402 && x < 598 && y > 402 && y < 598) {
        ASSERT_EQ(a, b) << "under the tile " << x << "," << y;
      }
    }
  // Offset 4: the right side is darker than the left at the same distance from the tile.
  EXPECT_LT(pixel(canvas, 603, 500)[0], pixel(canvas, 396, 500)[0]);
  // With the offset of 4 the shadow's edge lies at 604. Pixel 612 is 8 px beyond it and still
  // darkened, while 617 is past the reach of about 12 px, which ends near 616.
  EXPECT_NE(pixel(canvas, 612, 500), pixel(before, 612, 500));
  EXPECT_EQ(pixel(canvas, 617, 500), pixel(before, 617, 500)) << "about 12 px beyond the shadow's edge";
  EXPECT_EQ(pixel(canvas, 500, 617), pixel(before, 500, 617));
}

TEST(MontageShadow, SmallPageHasNoOffsetAndHalfPixelSigma) {
  image::Image canvas = solid(100, 100, kBg);
  draw_montage_shadow(canvas, item_geometry(item(0.3f, 0.3f, 0.4f, 0.4f), 100, 100));
  // Symmetric about the tile (30..70), and gone within 2 px (3σ = 1.5).
  EXPECT_EQ(pixel(canvas, 70, 50), pixel(canvas, 29, 50));
  EXPECT_NE(pixel(canvas, 70, 50), kBg);
  // Columns 72 and 27 are the third pixels outside the tile on either side. Their centres lie 2.5
  // px from its edge, beyond the 1.5 px reach.
  EXPECT_EQ(pixel(canvas, 72, 50), kBg);
  EXPECT_EQ(pixel(canvas, 27, 50), kBg);
}

// The negative argument checks that the approximation keeps the sign. The weight is 1 in the
// middle of a wide shadow and falls to one half where the second argument, the distance, equals
// the third.
TEST(MontageShadow, ErfAndWeight) {
  EXPECT_NEAR(erf_approx(0.5f), std::erf(0.5f), 2e-7);
  EXPECT_NEAR(erf_approx(-1.5f), std::erf(-1.5f), 2e-7);
  EXPECT_NEAR(montage_shadow_weight(1.0f, 0.0f, 100.0f), 1.0f, 1e-6);
  EXPECT_NEAR(montage_shadow_weight(1.0f, 100.0f, 100.0f), 0.5f, 1e-6) << "half of the blurred edge";
}

TEST(MontageTile, TransparentPictureShowsTheCanvasAndItsShadow) {
  image::Image src = solid(40, 40, kRed);
  // Clears the alpha of the left half, so the tile's columns 150 to 249 are transparent and 250 to
  // 349 stay red.
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) src.row(y)[x * 4 + 3] = 0;
  MontageItem it = item(0.3f, 0.3f, 0.4f, 0.4f);  // 200 x 200 at (150, 150) on 500 x 500
  image::Image shadow_only = solid(500, 500, kBg);
  draw_montage_shadow(shadow_only, item_geometry(it, 500, 500));
  image::Image c = draw(500, 500, it, src, true);
  // The expected value comes from a canvas with only the shadow drawn, so the comparison also
  // holds where the shadow reaches under the tile's rim. White here would mean that the border
  // colour had been painted beneath the picture.
  EXPECT_EQ(pixel(c, 160, 250), pixel(shadow_only, 160, 250)) << "not the border colour";
  EXPECT_EQ(pixel(c, 151, 250), pixel(shadow_only, 151, 250));
  EXPECT_EQ(pixel(c, 300, 250), kRed);
}

TEST(MontageTile, QuarterTurnIsClockwiseAndTurnsTheShadow) {
  image::Image src = solid(40, 40, kRed);  // top half red, bottom half blue
  for (std::uint32_t y = 20; y < 40; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) std::memcpy(src.row(y) + x * 4, Rgba{0, 0, 200, 255}.data(), 4);
  MontageItem it = item(0.3f, 0.45f, 0.4f, 0.1f);  // 200 x 50 centred at (250, 250) on 500 x 500
  // Turned about its centre, the 200 x 50 tile covers x 225 to 275 and y 150 to 350. Row 352 is
  // thus just past its new end, and column 355 just past the end it would have had unturned.
  it.rotation = 90;
  it.scaling = 2;
  image::Image c = draw(500, 500, it, src, true);
  EXPECT_EQ(pixel(c, 262, 250), kRed) << "the top went to the right";
  EXPECT_EQ(pixel(c, 238, 250), (Rgba{0, 0, 200, 255}));
  EXPECT_NE(pixel(c, 250, 352), kBg) << "the shadow runs along the turned tile";
  EXPECT_EQ(pixel(c, 355, 250), kBg) << "and not where the unturned tile would end";
}

TEST(MontageTile, ItemsOutsideOrCutAtTheEdge) {
  // An item wholly off the page is no error: the render succeeds and returns the canvas as it was.
  image::Image outside = draw(100, 100, item(2.0f, 0, 0.3f, 0.3f), solid(10, 10, kRed), false);
  EXPECT_EQ(outside, solid(100, 100, kBg));
  MontageItem edge = item(0.6f, 0.2f, 0.6f, 0.6f);
  // The turned tile is a diamond around (90, 50) with corners 42.4 px away. A pixel is inside
  // while its horizontal and vertical distances add up to less than that: (99, 50) gives 9, (99,
  // 5) gives 9 + 45 = 54.
  edge.rotation = 45;
  image::Image cut = draw(100, 100, edge, solid(10, 10, kRed), false);
  EXPECT_EQ(pixel(cut, 99, 50), kRed);
  EXPECT_EQ(pixel(cut, 99, 5), kBg);
}

TEST(MontageTile, CaptionStripAndBadCaptions) {
  auto green = image::encode_png(solid(8, 2, {0, 255, 0, 255}));
  ASSERT_TRUE(green);
  MontageItem it = item(0, 0, 1, 1);
  // The strip covers rows 80 to 99, so row 40 shows the picture and row 90 the caption.
  it.caption_height = 0.2f;  // 20 px strip at the bottom of a 100 x 100 tile
  it.caption = base64_encode(*green);
  image::Image c = draw(100, 100, it, solid(10, 10, kRed), false);
  EXPECT_EQ(pixel(c, 50, 40), kRed);
  EXPECT_EQ(pixel(c, 50, 90), (Rgba{0, 255, 0, 255}));

  image::Image src = solid(10, 10, kRed);
  // The two captions fail at different stages. The first is not base64: '!' is character 33 at
  // offset 2, counted from 0. The second is valid base64, but its bytes are not a picture. Both
  // errors start with the item's path.
  for (auto [caption, error] : {std::pair{"QU!B", "/photos/a.jpg: Invalid symbol 33, offset 2."},
                                std::pair{"aGVsbG8=", "/photos/a.jpg: Could not decode image"}}) {
    it.caption = caption;
    auto r = render_montage_blocking({solid(100, 100, kBg), &it, &src, Rgba{}, false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
}

TEST(MontageTile, ResizeCutsTheSourceToTheTargetAspect) {
  image::Image src = solid(300, 100, kRed);  // a centred 100 x 100 window is kept for a square
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) src.row(y)[x * 4 + 2] = 255;  // the cut-off left third
  // The window kept is columns 100 to 199, reduced by half. Output pixel 5 therefore reads around
  // source column 111, about 11 px inside the cut, where no blue may show.
  auto r = resize_montage_tile(src, 50, 50, {0, 0, 50, 50}, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width(), 50u);
  EXPECT_EQ(pixel(*r, 5, 25), kRed) << "the left third is cut off (the kernel reaches 3 px past the cut)";
  // The rectangle selects a part of the full 50 x 50 result, and the returned image has the size
  // of that part only.
  auto part = resize_montage_tile(src, 50, 50, {10, 5, 20, 30}, true);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width(), 20u);
  EXPECT_EQ(part->height(), 30u);
  // All 300 columns are squeezed into 50, six to a pixel, so pixel 0 comes from the left third and
  // carries its blue.
  auto stretched = resize_montage_tile(src, 50, 50, {0, 0, 50, 50}, false);
  ASSERT_TRUE(stretched);
  EXPECT_EQ(pixel(*stretched, 0, 25)[2], 255) << "without keeping aspect the whole width is used";
}

}  // namespace
}  // namespace vyx::montage
