/*
 * Turns an item's page fractions into whole-pixel tile sizes and maps points between canvas and
 * tile. item_geometry runs first, and its result feeds picture_target, needed_scale and
 * rendered_position. Sizes are clamped so that later divisions and unsigned subtractions stay in
 * range, and no state is kept between calls.
 */
#include "t_montage/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vyx::montage {

std::uint32_t round_to_pixels(double v) {
  double r = std::round(v);
  // The negated test also catches NaN, which fails any ordering comparison and must not reach the
  // integer cast below.
  if (!(r > 0)) return 0;
  if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

namespace {

std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // These limits sit just inside the int64 range of about 9.22e18, so the final cast is always
  // defined.
  if (v <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
  if (v >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// Turns the canvas corners, pushed out by 2 pixels, back into tile coordinates and clamps their
// bounding box to the tile. An unrotated 100 by 100 tile centred at (0, 50) on a 200 by 100 canvas
// gives x from 48 to 100 and y from 0 to 100.
PixelRect visible_part(const ItemGeometry& g, std::uint32_t W, std::uint32_t H) {
  const double c = std::cos(double(g.theta)), s = std::sin(double(g.theta));
  const double corners[4][2] = {{-2.0, -2.0}, {W + 2.0, -2.0}, {-2.0, H + 2.0}, {W + 2.0, H + 2.0}};
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (const auto& p : corners) {
    double dx = p[0] - g.cx, dy = p[1] - g.cy;
    double tx = c * dx + s * dy + g.tile_width / 2.0;
    double ty = c * dy - s * dx + g.tile_height / 2.0;
    // A rotation that is not a number turns nothing into the tile: nothing is visible.
    if (!std::isfinite(tx) || !std::isfinite(ty)) return {};
    min_x = std::min(min_x, tx), max_x = std::max(max_x, tx);
    min_y = std::min(min_y, ty), max_y = std::max(max_y, ty);
  }
  auto clamp = [](double v, std::uint32_t hi) { return std::clamp<std::int64_t>(saturate_i64(v), 0, hi); };
  std::int64_t x0 = clamp(std::floor(min_x), g.tile_width), x1 = clamp(std::ceil(max_x), g.tile_width);
  std::int64_t y0 = clamp(std::floor(min_y), g.tile_height), y1 = clamp(std::ceil(max_y), g.tile_height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  std::int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

ItemGeometry item_geometry(const MontageItem& item, std::uint32_t W, std::uint32_t H) {
  ItemGeometry g;
  g.tile_width = std::max(round_to_pixels(double(item.w) * W), 1u);
  g.tile_height = std::max(round_to_pixels(double(item.h) * H), 1u);
  // At least one pixel of picture area remains whatever the border asks for.
  g.border = std::min(round_to_pixels(double(item.border) * W), (std::min(g.tile_width, g.tile_height) - 1) / 2);
  // The border is capped first, which keeps this unsigned subtraction from wrapping: a tile 100
  // wide and 10 high has a border of at most 4, and then a caption of at most 1, leaving one
  // picture row.
  g.caption = std::min(round_to_pixels(double(item.caption_height) * W), g.tile_height - 2 * g.border - 1);
  g.area_width = g.tile_width - 2 * g.border;
  g.area_height = g.tile_height - 2 * g.border - g.caption;
  g.cx = (item.x + item.w / 2) * float(W);
  g.cy = (item.y + item.h / 2) * float(H);
  g.theta = item.rotation * std::numbers::pi_v<float> / 180.0f;
  // Must come last, since it reads the tile size, centre and angle set above.
  g.visible = visible_part(g, W, H);
  return g;
}

PixelRect picture_target(const ItemGeometry& g, const MontageItem& item, std::uint32_t sw, std::uint32_t sh) {
  if (!item.fits()) return {g.border, g.border, g.area_width, g.area_height};
  sw = std::max(sw, 1u), sh = std::max(sh, 1u);
  double s = std::min(double(g.area_width) / sw, double(g.area_height) / sh);
  std::uint32_t w = std::min(round_to_pixels(sw * s), g.area_width);
  std::uint32_t h = std::min(round_to_pixels(sh * s), g.area_height);
  return {(g.tile_width - w) / 2, g.border + (g.area_height - h) / 2, w, h};
}

float needed_scale(const ItemGeometry& g, const MontageItem& item, std::uint32_t sw, std::uint32_t sh) {
  float sx = float(g.area_width) / float(std::max(sw, 1u));
  float sy = float(g.area_height) / float(std::max(sh, 1u));
  return item.fits() ? std::min(sx, sy) : std::max(sx, sy);
}

SourceCrop centred_aspect_window(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  sw = std::max(sw, 1u), sh = std::max(sh, 1u), tw = std::max(tw, 1u), th = std::max(th, 1u);
  std::uint32_t w = sw, h = sh;
  // A source wider than the target keeps its full height and loses its sides: 400 by 300 for a
  // square target becomes 300 by 300 at x 50.
  if (double(sw) / sh > double(tw) / th) {
    w = std::clamp(round_to_pixels(double(tw) / th * sh), 1u, sw);
  } else {
    h = std::clamp(round_to_pixels(double(sw) * th / tw), 1u, sh);
  }
  return {(sw - w) / 2, (sh - h) / 2, w, h};
}

// Rotates the offset of the visible part's centre forward about the tile centre, then steps back
// by half the rendered size. For the unrotated example at visible_part, a 52 by 100 rendering
// lands at (-2, 0).
CanvasPoint rendered_position(const ItemGeometry& g, std::uint32_t rw, std::uint32_t rh) {
  const PixelRect& v = g.visible;
  double bx = (v.x + (v.x + v.width)) / 2.0 - g.tile_width / 2.0;
  double by = (v.y + (v.y + v.height)) / 2.0 - g.tile_height / 2.0;
  double c = std::cos(double(g.theta)), s = std::sin(double(g.theta));
  if (!std::isfinite(c)) c = 1, s = 0;
  return {saturate_i64(std::round(g.cx + c * bx - s * by - rw / 2.0)),
          saturate_i64(std::round(g.cy + s * bx + c * by - rh / 2.0))};
}

}  // namespace vyx::montage
