// The one pixel budget every decoder checks before it allocates: 1 GiB of pixel data per picture
// (width × height × channels × bytes per sample, in 64 bits). A larger picture is refused with
// "Image too large: {w}x{h}" instead of risking an out-of-memory kill of the whole program.
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "native/pixel_budget.hpp"

namespace vyx::image {

inline constexpr std::uint64_t kMaxPixelBytes = kNativeMaxPixelBytes;
// libjpeg's own working-memory cap (progressive coefficient buffers).
inline constexpr long kJpegMaxMemory = 512L * 1024 * 1024;

// ok() when the picture fits the budget, else "Image too large: {w}x{h}".
Status check_pixel_budget(std::uint64_t width, std::uint64_t height, unsigned channels,
                          unsigned bytes_per_sample);

}  // namespace vyx::image
