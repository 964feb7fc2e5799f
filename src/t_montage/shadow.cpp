/*
 * Shades the canvas in place before the tile is blended on. draw_montage_shadow derives blur and
 * offset from the canvas width, limits the loops to a box around the turned tile, and turns each
 * pixel centre into the tile's axes. There montage_shadow_weight, built on erf_approx, gives one
 * weight per axis, and their product sets how far the colour is darkened.
 */
#include "t_montage/shadow.hpp"

#include <algorithm>
#include <cmath>

namespace vyx::montage {

float erf_approx(float x) {
  float t = 1.0f / (1.0f + 0.3275911f * std::fabs(x));
  float poly = ((((1.0614054f * t - 1.453152f) * t + 1.4214138f) * t - 0.28449675f) * t + 0.2548296f) * t;
  float y = 1.0f - poly * std::exp(-x * x);
  return std::copysign(y, x);
}

// Deep inside a wide box both terms are near 1, so the weight is 1; on the edge (b = c) the first
// is 0, leaving about 0.5.
float montage_shadow_weight(float k, float b, float c) {
  return 0.5f * (erf_approx((c - b) * k) + erf_approx((c + b) * k));
}

void draw_montage_shadow(image::Image& canvas, const ItemGeometry& g) {
  const std::uint32_t W = canvas.width(), H = canvas.height();
  float sigma = 0.004f * float(W);
  const float d = std::round(sigma);  // the offset is taken before σ is raised to its floor
  sigma = std::max(sigma, 0.5f);
  const float k = 1.0f / (std::sqrt(2.0f) * sigma);
  const float hw = g.tile_width / 2.0f, hh = g.tile_height / 2.0f;
  const float scx = g.cx + d, scy = g.cy + d;
  const float s = std::sin(g.theta), c = std::cos(g.theta);
  if (!std::isfinite(s) || !std::isfinite(c)) return;
  // 3σ past an edge the weight is about 0.00135, and 0.45 times that is under the 0.001 cut below.
  const float ex = hh * std::fabs(s) + hw * std::fabs(c) + 3 * sigma;
  const float ey = hh * std::fabs(c) + hw * std::fabs(s) + 3 * sigma;
  auto bound = [](float v, std::uint32_t hi) {
    // The negated test sends NaN to 0 as well; huge values are capped before the integer cast,
    // which is undefined for them.
    if (!(v > 0)) return std::int64_t{0};
    return std::min<std::int64_t>(v >= float(hi) ? hi : std::int64_t(v), hi);
  };
  const std::int64_t col0 = bound(std::floor(scx - ex), W), col1 = bound(std::ceil(scx + ex), W);
  const std::int64_t row0 = bound(std::floor(scy - ey), H), row1 = bound(std::ceil(scy + ey), H);
  // The tile is drawn d pixels up and left of the shadow; these shift a shadow-frame point
  // into the tile's own frame.
  const float shift_x = (s + c) * d, shift_y = (c - s) * d;
  for (std::int64_t row = row0; row < row1; ++row) {
    std::uint8_t* px = canvas.row(static_cast<std::uint32_t>(row));
    for (std::int64_t col = col0; col < col1; ++col) {
      float dx = float(col) + 0.5f - scx, dy = float(row) + 0.5f - scy;
      float lx = c * dx + s * dy, ly = c * dy - s * dx;
      if (std::fabs(lx + shift_x) < hw - 1 && std::fabs(ly + shift_y) < hh - 1) continue;
      float a = 0.45f * montage_shadow_weight(k, lx, hw) * montage_shadow_weight(k, ly, hh);
      if (!(a > 0.001f)) continue;
      std::uint8_t* p = px + col * 4;
      for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(std::clamp(std::round(p[ch] * (1 - a)), 0.0f, 255.0f));
    }
  }
}

}  // namespace vyx::montage
