/*
 * Turns the native budget test's yes or no into a Status whose error text names the picture's
 * dimensions.
 */
#include "t_image/limits.hpp"

namespace vyx::image {

Status check_pixel_budget(std::uint64_t width, std::uint64_t height, unsigned channels,
                          unsigned bytes_per_sample) {
  if (!native_fits_pixel_budget(width, height, channels, bytes_per_sample))
    return failf("Image too large: {}x{}", width, height);
  return ok();
}

}  // namespace vyx::image
