// Drawing one montage item: its shadow, then its tile (border colour, the picture resized
// straight into the visible part, the caption strip), turned by the item's rotation and
// blended onto the canvas. Only the part of the tile that can reach the canvas is made.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "t_image/image.hpp"
#include "t_montage/color.hpp"
#include "t_montage/geometry.hpp"
#include "t_montage/montage_params.hpp"

namespace vyx::montage {

struct TileJob {
  image::Image canvas;  // 8-bit RGBA; moved in and given back
  const MontageItem* item = nullptr;
  const image::Image* source = nullptr;  // the item's picture, any layout
  Rgba border_color{0, 0, 0, 255};
  bool shadow = false;
};

// The canvas with the item drawn, or "{path}: {error}".
Result<image::Image> render_montage_blocking(TileJob job);

// The part `rect` (in target pixels) of the picture scaled to target_width × target_height,
// as 8-bit RGBA of the rect's size. With keep_aspect the picture is first cut to the target's
// aspect ratio about its centre; the rect is mapped back onto the source with sub-pixel edges
// and resampled with Lanczos-3 directly, so the whole picture is never scaled.
Result<image::Image> resize_montage_tile(const image::Image& picture, std::uint32_t target_width,
                                         std::uint32_t target_height, const PixelRect& rect, bool keep_aspect);

// `top` over `bottom` (8-bit RGBA both) with its top-left at (x, y); what falls outside
// `bottom` is dropped.
void blend_over(image::Image& bottom, const image::Image& top, std::int64_t x, std::int64_t y);

// Standard base64 with the first symbol outside the alphabet named: "Invalid symbol {}, offset {}.".
Result<std::string> decode_caption_text(std::string_view text);

}  // namespace vyx::montage
