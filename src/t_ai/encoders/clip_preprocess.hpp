// The vision encoder's input: a picture squashed to 224 × 224 (aspect ratio ignored) by the
// triangle filter in its own sample type, then as 8-bit RGB normalised with the CLIP image
// mean and deviation, in planes R, G, B ([1, 3, 224, 224], single precision).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::ai {

inline constexpr std::uint32_t kClipSize = 224;
inline constexpr std::array<float, 3> kClipMean = {0.48145466f, 0.4578275f, 0.40821073f};
inline constexpr std::array<float, 3> kClipStd = {0.26862954f, 0.26130258f, 0.27577711f};

struct VisionInput {
  std::vector<float> values;  // 3 × 224 × 224, plane by plane
};

// A picture already 224 × 224 is used as it is. Fails only for an empty picture.
Result<VisionInput> clip_preprocess(const image::Image& picture);

// The all-zero input (the vision half of the dimension check).
VisionInput zero_vision_input();

}  // namespace vyx::ai
