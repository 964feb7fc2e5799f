/*
 * Builds one montage item as a small RGBA tile and lays it on the canvas. render_montage_blocking
 * owns the canvas for the whole job: it draws the shadow, has draw_tile compose border, picture
 * and caption, turns the result if needed, and blends it at its final place. Tile coordinates
 * start at the full tile's corner, while the tile image holds only g.visible, so offsets into it
 * have g.visible's origin subtracted.
 */
#include "t_montage/tile.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base64.hpp"
#include "t_image/resize_triangle.hpp"
#include "t_image/decode.hpp"
#include "t_image/edit/operations.hpp"
#include "t_image/resize.hpp"
#include "t_montage/shadow.hpp"

namespace vyx::montage {

using image::Image;
using image::Layout;

namespace {

// '=' is left out on purpose: decode_caption_text strips closing padding first, so one found
// earlier in the text counts as invalid.
bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Copies `src` into `dst` at (x, y); both 8-bit RGBA, src lies inside dst.
void copy_into(Image& dst, const Image& src, std::uint32_t x, std::uint32_t y) {
  // There is no clipping here, so the caller must pass a position where src fits; draw_tile gets
  // one by intersecting with the visible part.
  for (std::uint32_t r = 0; r < src.height(); ++r)
    std::memcpy(dst.row(y + r) + std::size_t(x) * 4, src.row(r), src.row_bytes());
}

Status draw_caption(Image& tile, const ItemGeometry& g, const std::string& text) {
  VYX_TRY(std::string bytes, decode_caption_text(text));
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  VYX_TRY(Image caption, image::decode_image(span));
  VYX_TRY(Image scaled, image::resize_triangle(image::to_rgba8(std::move(caption)), g.area_width, g.caption));
  // The strip sits just above the bottom border. With a tile height of 400, border 10, caption 40
  // and visible.y 100, y is 400 - 10 - 40 - 100 = 250. The result may be negative, which
  // blend_over clips.
  blend_over(tile, image::to_rgba8(std::move(scaled)), std::int64_t(g.border) - g.visible.x,
             std::int64_t(g.tile_height) - g.border - g.caption - g.visible.y);
  return ok();
}

Result<Image> draw_tile(const TileJob& job, const ItemGeometry& g) {
  const MontageItem& item = *job.item;
  const PixelRect& v = g.visible;
  Image tile(Layout::rgba8, std::uint32_t(v.width), std::uint32_t(v.height));
  // The whole tile starts in the border colour, so whatever the picture does not cover later shows
  // as border.
  for (std::size_t i = 0; i < tile.bytes().size(); i += 4) std::memcpy(&tile.bytes()[i], job.border_color.data(), 4);

  const PixelRect target = picture_target(g, item, job.source->width(), job.source->height());
  const PixelRect part = intersect(target, v);
  if (!part.empty()) {
    // The same area is expressed from the picture's corner for resizing and from the visible
    // part's corner for copying. With target x 10 and width 380, and visible x 100 and width 300,
    // part starts at 100 and is 290 wide; it is read from picture x 90 and copied to tile x 0.
    PixelRect in_target{part.x - target.x, part.y - target.y, part.width, part.height};
    VYX_TRY(Image pixels, resize_montage_tile(*job.source, std::uint32_t(target.width), std::uint32_t(target.height),
                                              in_target, !item.stretches()));
    // A plain copy: the picture's own alpha shows the canvas through the tile later.
    copy_into(tile, pixels, std::uint32_t(part.x - v.x), std::uint32_t(part.y - v.y));
  }
  if (g.caption > 0 && item.caption) VYX_TRY_STATUS(draw_caption(tile, g, *item.caption));
  return tile;
}

}  // namespace

Result<std::string> decode_caption_text(std::string_view text) {
  // The padding may only close the text; anything else outside the alphabet is named.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  // Stops at the first bad symbol: "AB=C" is refused at offset 2, since its '=' does not close the
  // text.
  for (std::size_t i = 0; i < end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!is_base64_symbol(c)) return failf("Invalid symbol {}, offset {}.", c, i);
  }
  return base64_decode(text);
}

void blend_over(Image& bottom, const Image& top, std::int64_t x, std::int64_t y) {
  // Clips to the overlap in bottom's coordinates. For x = -3 and a top 10 wide, columns 0 to 6 are
  // written and reading starts at top column 3.
  const std::int64_t c0 = std::max<std::int64_t>(x, 0), c1 = std::min<std::int64_t>(x + top.width(), bottom.width());
  const std::int64_t r0 = std::max<std::int64_t>(y, 0), r1 = std::min<std::int64_t>(y + top.height(), bottom.height());
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* s = top.row(std::uint32_t(r - y)) + (c0 - x) * 4;
    std::uint8_t* d = bottom.row(std::uint32_t(r)) + c0 * 4;
    for (std::int64_t c = c0; c < c1; ++c, s += 4, d += 4) {
      if (s[3] == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      // Skipping zero alpha also keeps oa above 0, so the division below is always defined.
      if (s[3] == 0) continue;
      float sa = s[3] / 255.0f, da = d[3] / 255.0f;
      float oa = sa + da * (1 - sa);
      for (int ch = 0; ch < 3; ++ch) {
        // Colours are not premultiplied, so each is weighted by its alpha and divided by the
        // combined alpha. Alpha 128 with value 200 over an opaque 100 gives about 150.
        float v = (s[ch] * sa + d[ch] * da * (1 - sa)) / oa;
        d[ch] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      d[3] = static_cast<std::uint8_t>(std::clamp(std::round(oa * 255.0f), 0.0f, 255.0f));
    }
  }
}

Result<Image> resize_montage_tile(const Image& picture, std::uint32_t tw, std::uint32_t th, const PixelRect& rect,
                                  bool keep_aspect) {
  if (picture.empty()) return fail("Failed to prepare montage image for resize: the picture has no pixels");
  if (rect.empty()) return fail("Failed to build resized montage image");
  Image src = image::to_rgba8(picture);
  const std::uint32_t sw = std::max(src.width(), 1u), sh = std::max(src.height(), 1u);
  tw = std::max(tw, 1u), th = std::max(th, 1u);
  SourceCrop win{0, 0, sw, sh};
  if (keep_aspect) win = centred_aspect_window(sw, sh, tw, th);
  // Source pixels per target pixel. With a window 2000 wide at x 500 and a target 300 wide, sx is
  // about 6.67, so a rect at x 30 starts at source x 700.
  const double sx = double(win.width) / tw, sy = double(win.height) / th;
  image::SourceWindow crop;
  crop.x = win.x + rect.x * sx;
  crop.y = win.y + rect.y * sy;
  // Capped at the source edge, which rounding in the products could otherwise overstep.
  crop.width = std::min(rect.width * sx, sw - crop.x);
  crop.height = std::min(rect.height * sy, sh - crop.y);
  auto out = image::resample_lanczos3(src, crop, std::uint32_t(rect.width), std::uint32_t(rect.height));
  if (!out) return failf("Failed to resize montage image: {}", out.error());
  // copy_into relies on this exact size and layout when it copies raw rows.
  if (out->layout() != Layout::rgba8 || out->width() != rect.width || out->height() != rect.height)
    return fail("Failed to build resized montage image");
  return std::move(*out);
}

Result<Image> render_montage_blocking(TileJob job) {
  const MontageItem& item = *job.item;
  const ItemGeometry g = item_geometry(item, job.canvas.width(), job.canvas.height());
  // Drawn before the visibility test because the shadow is offset and blurred, and can reach the
  // canvas even when the tile does not.
  if (job.shadow) draw_montage_shadow(job.canvas, g);
  if (g.visible.empty()) return std::move(job.canvas);

  auto with_path = [&](const std::string& e) { return failf("{}: {}", item.path, e); };
  auto tile = draw_tile(job, g);
  if (!tile) return with_path(tile.error());
  // NaN counts as a rotation: only an exact 0 skips the turn.
  if (!(item.rotation == 0.0f)) {
    auto turned = edit::rotate_image_by_angle(*tile, item.rotation);
    if (!turned) return with_path(turned.error());
    tile = std::move(*turned);
  }
  // Measured after the turn, since turning can change the tile's size and therefore its top-left
  // corner.
  const CanvasPoint at = rendered_position(g, tile->width(), tile->height());
  blend_over(job.canvas, image::to_rgba8(std::move(*tile)), at.x, at.y);
  return std::move(job.canvas);
}

}  // namespace vyx::montage
