// Scaling pictures down for thumbnails: a separable convolution with a triangle (bilinear)
// filter whose support grows with the reduction factor, so every source pixel contributes (a
// true area-weighted reduction, not point sampling). Weights are fixed point, samples 8-bit in
// and out; RGBA is filtered with premultiplied alpha so fully transparent pixels never bleed
// their colour into visible ones. The inner loops are built for AVX2 and a plain target.
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::cache {

// An 8-bit RGB or RGBA picture scaled to width × height (both at least 1). Other layouts are
// converted first (grey and 16-bit to RGB or RGBA by whether they carry alpha).
Result<image::Image> resize_triangle(const image::Image& src, std::uint32_t width, std::uint32_t height);

}  // namespace vyx::cache
