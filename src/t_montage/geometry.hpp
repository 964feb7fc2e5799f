// The layout of one montage item in canvas pixels, computed once and shared by the source
// choice and the tile renderer so that both work with the same numbers. Rounding is to the
// nearest integer with halves away from zero; conversions to pixel counts saturate at 0.
#pragma once
#include <cstdint>

#include "t_montage/montage_params.hpp"

namespace vyx::montage {

// A rectangle in pixels; [x, x + width) × [y, y + height).
struct PixelRect {
  std::int64_t x = 0, y = 0;
  std::int64_t width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

PixelRect intersect(const PixelRect& a, const PixelRect& b);

struct ItemGeometry {
  std::uint32_t tile_width = 1, tile_height = 1;  // TW, TH
  std::uint32_t border = 0;                       // B
  std::uint32_t caption = 0;                      // C
  std::uint32_t area_width = 1, area_height = 1;  // AW, AH: the picture area at (B, B)
  float cx = 0, cy = 0;                           // tile centre on the canvas
  float theta = 0;                                // rotation in radians, clockwise
  // The part of the tile that can reach the canvas, in tile pixels (empty: nothing to draw).
  PixelRect visible;
};

ItemGeometry item_geometry(const MontageItem& item, std::uint32_t canvas_width, std::uint32_t canvas_height);

// Where the picture goes inside the tile, in tile pixels: fit centres the scaled picture,
// stretch and fill take the whole area.
PixelRect picture_target(const ItemGeometry& g, const MontageItem& item, std::uint32_t source_width,
                         std::uint32_t source_height);

// The scale the tile needs from a source of this size (fit: the smaller of the two, otherwise
// the larger); a source with enough pixels needs at most 1.
float needed_scale(const ItemGeometry& g, const MontageItem& item, std::uint32_t source_width,
                   std::uint32_t source_height);

// The centred part of a source that has the target's aspect ratio (the part fill keeps).
struct SourceCrop {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
SourceCrop centred_aspect_window(std::uint32_t source_width, std::uint32_t source_height,
                                 std::uint32_t target_width, std::uint32_t target_height);

// Top-left on the canvas of the rendered visible part once it is turned to rendered_width ×
// rendered_height.
struct CanvasPoint {
  std::int64_t x = 0, y = 0;
};
CanvasPoint rendered_position(const ItemGeometry& g, std::uint32_t rendered_width, std::uint32_t rendered_height);

// round() then a saturating conversion (NaN and negatives give 0).
std::uint32_t round_to_pixels(double v);

}  // namespace vyx::montage
