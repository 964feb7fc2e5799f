// The pixel budget of one decoded picture: 1 GiB of pixel data (width × height × channels ×
// bytes per sample, in 64 bits). Every decoder, native or not, checks it before allocating.
#pragma once
#include <cstdint>

inline constexpr std::uint64_t kNativeMaxPixelBytes = 1'073'741'824;

// Checked step by step so that no product of crafted header values can wrap.
constexpr bool native_fits_pixel_budget(std::uint64_t width, std::uint64_t height,
                                        unsigned channels, unsigned bytes_per_sample) {
  const std::uint64_t per_pixel = std::uint64_t(channels) * bytes_per_sample;
  if (width != 0 && height > kNativeMaxPixelBytes / width) return false;
  return per_pixel == 0 || width * height <= kNativeMaxPixelBytes / per_pixel;
}
