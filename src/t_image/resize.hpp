// The exact three-lobe Lanczos resampler of the editor, the display previews and the montage.
// Separable: a vertical pass into 32-bit float rows, then a horizontal pass into the result,
// with the weights of every output row and column computed once. In each pass, with
// r = source / target and scale = max(r, 1), output i is centred at c = (i + 0.5) × r and takes
// the samples j in [max(floor(c − 3·scale), 0), min(ceil(c + 3·scale), size)) (at least one),
// weighted by lanczos3((j − (c − 0.5)) / scale) normalised to sum 1. The result is clamped to
// the sample range and rounded half away from zero (float samples: clamped to 0..1).
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::image {

// The window of the source that is resampled, in source pixels; fractional edges allowed.
struct SourceWindow {
  double x = 0, y = 0, width = 0, height = 0;
};

// To exactly width × height, in the source's layout. A target equal to the source's size
// returns an identical copy. Errors: "Invalid resize target {w}x{h}", the pixel budget's text.
Result<Image> resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height);
// The same for a window of the source (a sub-pixel crop): output i of a pass is centred at
// window start + (i + 0.5) × window size / target size; samples outside the picture are cut.
Result<Image> resample_lanczos3(const Image& src, const SourceWindow& window, std::uint32_t width,
                                std::uint32_t height);

// The kernel: sinc(x) · sinc(x / 3) for |x| < 3, else 0.
float lanczos3(float x);

}  // namespace vyx::image
