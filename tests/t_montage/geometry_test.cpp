// The layout of one item: tile, border, caption and picture area, the three scaling modes, the
// visible part and where the rendered part lands.
#include <gtest/gtest.h>

#include "montage_fixtures.hpp"
#include "t_montage/geometry.hpp"

namespace vyx::montage {
namespace {

using namespace testing;

struct SizeCase {
  std::uint32_t W, H;
  float w, h, border, caption;
  std::uint32_t tw, th, b, c, aw, ah;
};

class ItemSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ItemSizes, TileBorderCaptionAndArea) {
  const SizeCase& k = GetParam();
  MontageItem it = item(0, 0, k.w, k.h);
  it.border = k.border;
  it.caption_height = k.caption;
  ItemGeometry g = item_geometry(it, k.W, k.H);
  EXPECT_EQ(g.tile_width, k.tw);
  EXPECT_EQ(g.tile_height, k.th);
  EXPECT_EQ(g.border, k.b);
  EXPECT_EQ(g.caption, k.c);
  EXPECT_EQ(g.area_width, k.aw);
  EXPECT_EQ(g.area_height, k.ah);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ItemSizes,
    ::testing::Values(
        // W, H, w, h, border, caption -> TW, TH, B, C, AW, AH
        SizeCase{100, 100, 0.5f, 0.3f, 0.02f, 0.05f, 50, 30, 2, 5, 46, 21},
        SizeCase{100, 100, 0.025f, 0.025f, 0, 0, 3, 3, 0, 0, 3, 3},          // 2.5 rounds away from zero
        SizeCase{100, 100, 0.11f, 0.11f, 1.0f, 0, 11, 11, 5, 0, 1, 1},        // side 2k+1: border k
        SizeCase{100, 100, 0.10f, 0.10f, 1.0f, 0, 10, 10, 4, 0, 2, 2},        // side 2k: border k-1
        SizeCase{100, 100, 0.10f, 0.20f, 1.0f, 0, 10, 20, 4, 0, 2, 12},       // the shorter side limits
        SizeCase{100, 100, 0, 0, 0.5f, 0.5f, 1, 1, 0, 0, 1, 1},               // w = 0: still 1 x 1
        SizeCase{100, 100, -0.3f, 0.2f, -0.1f, -0.2f, 1, 20, 0, 0, 1, 20},    // negatives saturate at 0
        SizeCase{100, 100, 0.4f, 0.2f, 0.01f, 5.0f, 40, 20, 1, 17, 38, 1}));  // one row of picture left

struct PlaceCase {
  const char* name;
  std::optional<std::uint8_t> scaling;
  std::uint32_t sw, sh;
  PixelRect target;
  SourceCrop fill_crop;
};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

// A 100 x 60 tile with a 5 px border: the area is 90 x 50 at (5, 5).
TEST_P(Placement, SizeAndOffset) {
  const PlaceCase& k = GetParam();
  MontageItem it = item(0, 0, 0.1f, 0.06f);
  it.border = 0.005f;
  it.scaling = k.scaling;
  ItemGeometry g = item_geometry(it, 1000, 1000);
  ASSERT_EQ(g.area_width, 90u);
  ASSERT_EQ(g.area_height, 50u);
  PixelRect t = picture_target(g, it, k.sw, k.sh);
  EXPECT_EQ(t.x, k.target.x);
  EXPECT_EQ(t.y, k.target.y);
  EXPECT_EQ(t.width, k.target.width);
  EXPECT_EQ(t.height, k.target.height);
  SourceCrop c = centred_aspect_window(k.sw, k.sh, g.area_width, g.area_height);
  EXPECT_EQ(c.x, k.fill_crop.x);
  EXPECT_EQ(c.y, k.fill_crop.y);
  EXPECT_EQ(c.width, k.fill_crop.width);
  EXPECT_EQ(c.height, k.fill_crop.height);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Placement,
    ::testing::Values(
        // landscape 400 x 200: fit is 90 x 45 centred; fill keeps round(90/50 x 200) = 360 of the width
        PlaceCase{"fitLandscape", 0, 400, 200, {5, 7, 90, 45}, {20, 0, 360, 200}},
        PlaceCase{"stretchLandscape", 2, 400, 200, {5, 5, 90, 50}, {20, 0, 360, 200}},
        PlaceCase{"fillLandscape", std::nullopt, 400, 200, {5, 5, 90, 50}, {20, 0, 360, 200}},
        // portrait 200 x 400: fit is 25 x 50; fill keeps round(200 x 50/90) = 111 of the height
        PlaceCase{"fitPortrait", 0, 200, 400, {37, 5, 25, 50}, {0, 144, 200, 111}},
        PlaceCase{"fillPortrait", 7, 200, 400, {5, 5, 90, 50}, {0, 144, 200, 111}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NeededScale, FitTakesTheSmallerOtherwiseTheLarger) {
  MontageItem it = item(0, 0, 0.4f, 0.3f);  // 400 x 300 on a 1000 x 1000 page
  ItemGeometry g = item_geometry(it, 1000, 1000);
  EXPECT_FLOAT_EQ(needed_scale(g, it, 512, 384), 400.0f / 512);
  it.scaling = 0;
  EXPECT_FLOAT_EQ(needed_scale(g, it, 800, 300), 0.5f);
}

TEST(VisiblePart, UnturnedTileInsideIsWholeAndLandsAtItsCorner) {
  MontageItem it = item(0.1f, 0.2f, 0.3f, 0.4f);
  ItemGeometry g = item_geometry(it, 200, 100);
  EXPECT_EQ(g.visible.x, 0);
  EXPECT_EQ(g.visible.y, 0);
  EXPECT_EQ(g.visible.width, 60);
  EXPECT_EQ(g.visible.height, 40);
  CanvasPoint at = rendered_position(g, 60, 40);
  EXPECT_EQ(at.x, 20);
  EXPECT_EQ(at.y, 20);
}

TEST(VisiblePart, TileCutAtTheCanvasEdgeStillLandsWhereItLies) {
  MontageItem it = item(-0.25f, 0.5f, 0.5f, 1.0f);  // 50 x 100 tile from x = -25, y = 50 on 100 x 100
  ItemGeometry g = item_geometry(it, 100, 100);
  // Tile x from -25: the canvas starts at 25 in the tile, less the 2 px margin.
  EXPECT_EQ(g.visible.x, 23);
  EXPECT_EQ(g.visible.width, 27);
  EXPECT_EQ(g.visible.y, 0);
  EXPECT_EQ(g.visible.height, 52);
  CanvasPoint at = rendered_position(g, 27, 52);
  EXPECT_EQ(at.x, -2);
  EXPECT_EQ(at.y, 50);
}

TEST(VisiblePart, ItemOutsideTheCanvasHasNothingVisible) {
  for (MontageItem it : {item(1.5f, 0, 0.2f, 0.2f), item(-0.5f, -0.5f, 0.2f, 0.2f), item(0, 3, 0.2f, 0.2f)}) {
    EXPECT_TRUE(item_geometry(it, 100, 100).visible.empty());
  }
  MontageItem nan = item(0.2f, 0.2f, 0.2f, 0.2f);
  nan.rotation = NAN;
  EXPECT_TRUE(item_geometry(nan, 100, 100).visible.empty());
}

TEST(VisiblePart, TurnedItemWhoseCornerLeavesTheCanvasIsCut) {
  // A 60 x 60 tile centred at (50, 50) of a 100 x 100 page: turned by 45° its corners reach
  // 50 ± 42.4, inside; centred at (90, 50) the right corner leaves the canvas.
  MontageItem inside = item(0.2f, 0.2f, 0.6f, 0.6f);
  inside.rotation = 45;
  ItemGeometry g = item_geometry(inside, 100, 100);
  EXPECT_EQ(g.visible.width, 60);
  EXPECT_EQ(g.visible.height, 60);

  // The bounding box of the turned canvas still covers the whole tile: the part that leaves
  // the canvas is dropped by the blend, and the rendered picture reaches past the edge.
  MontageItem edge = item(0.6f, 0.2f, 0.6f, 0.6f);
  edge.rotation = 45;
  g = item_geometry(edge, 100, 100);
  EXPECT_EQ(g.visible.width, 60);
  CanvasPoint at = rendered_position(g, 86, 86);
  EXPECT_EQ(at.x, 47);
  EXPECT_GT(at.x + 86, 100);
}

}  // namespace
}  // namespace vyx::montage
