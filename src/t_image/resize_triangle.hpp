// Scaling pictures down for thumbnails and the image encoder's input: a separable convolution
// with a triangle (bilinear) filter whose support grows with the reduction factor, so every
// source pixel contributes (a true area-weighted reduction, not point sampling). Weights are
// fixed point; RGBA is filtered with premultiplied alpha so fully transparent pixels never bleed
// their colour into visible ones. The inner loops are built for AVX2 and a plain target.
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::image {

// An 8-bit RGB or RGBA picture scaled to width × height (both at least 1). Other layouts are
// converted first (grey and 16-bit to RGB or RGBA by whether they carry alpha).
Result<Image> resize_triangle(const Image& src, std::uint32_t width, std::uint32_t height);
// The same filter in the picture's own layout: 8-bit RGB and RGBA as above, every other layout
// (grey, 16-bit, float) in single precision and rounded back to its sample type, so that a
// 16-bit or HDR picture is not cut to 8 bits before it is scaled. Float samples are not clamped.
Result<Image> resize_triangle_native(const Image& src, std::uint32_t width, std::uint32_t height);

}  // namespace vyx::image
