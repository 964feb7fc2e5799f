/*
 * Turns a rectangle given as fractions of the stored image into the upright view for orientations
 * 1 to 8, rejecting bad input with no value.
 */
#include <cmath>

#include "t_af_area/af_area.hpp"

namespace vyx::af {

std::optional<AfArea> orient_normalized_rect(double x, double y, double w, double h, std::optional<bool> focused,
                                             std::int64_t orientation) {
  // A small overshoot is rounding in the camera's numbers, not a wrong area.
  constexpr double kBound = 1.001;
  // NaN makes every comparison below false, so it would pass the range check.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kBound || y + h > kBound) return std::nullopt;
  switch (orientation) {
    case 2: return AfArea{1 - x - w, y, w, h, focused};
    case 3: return AfArea{1 - x - w, 1 - y - h, w, h, focused};
    case 4: return AfArea{x, 1 - y - h, w, h, focused};
    case 5: return AfArea{y, x, h, w, focused};
    // Sides swap: (0.1, 0.2, 0.3, 0.4) becomes (0.4, 0.1, 0.4, 0.3).
    case 6: return AfArea{1 - y - h, x, h, w, focused};
    case 7: return AfArea{1 - y - h, 1 - x - w, h, w, focused};
    case 8: return AfArea{y, 1 - x - w, h, w, focused};
    default: return AfArea{x, y, w, h, focused};
  }
}

}  // namespace vyx::af
