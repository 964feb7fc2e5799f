/*
 * Turns a picture into the planar float input of the image encoder: it is brought to the fixed
 * size, reduced to 8-bit RGB, and each sample is then replaced by a table lookup. The table has
 * 768 entries, so the division is done once per possible value and not for each of the 150528
 * samples.
 */
#include "t_ai/encoders/clip_preprocess.hpp"

#include "t_image/resize_triangle.hpp"

namespace vyx::ai {

namespace {

constexpr std::size_t kPlane = std::size_t(kClipSize) * kClipSize;

// The normalised value of each 8-bit sample of each channel, computed once per picture; the
// arithmetic is single precision as the models were trained with.
struct Table {
  std::array<std::array<float, 256>, 3> value;
  Table() {
    // In channel 0 a sample of 0 becomes about -1.79 and one of 255 about 1.93.
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) value[c][v] = (static_cast<float>(v) / 255.0f - kClipMean[c]) / kClipStd[c];
  }
};

}  // namespace

Result<VisionInput> clip_preprocess(const image::Image& picture) {
  if (picture.empty()) return fail("empty picture");
  image::Image sized;
  if (picture.width() == kClipSize && picture.height() == kClipSize) {
    sized = image::to_rgb8(picture);
  } else {
    VYX_TRY(auto scaled, image::resize_triangle_native(picture, kClipSize, kClipSize));
    sized = image::to_rgb8(std::move(scaled));
  }
  const Table table;
  VisionInput input;
  input.values.resize(3 * kPlane);
  // The planes start at 0, 50176 and 100352 of one buffer; the pixel at x 1, y 2 goes to offset
  // 449 of each.
  float* r = input.values.data();
  float* g = r + kPlane;
  float* b = g + kPlane;
  for (std::uint32_t y = 0; y < kClipSize; ++y) {
    const std::uint8_t* row = sized.row(y);
    const std::size_t at = std::size_t(y) * kClipSize;
    for (std::uint32_t x = 0; x < kClipSize; ++x) {
      r[at + x] = table.value[0][row[3 * x]];
      g[at + x] = table.value[1][row[3 * x + 1]];
      b[at + x] = table.value[2][row[3 * x + 2]];
    }
  }
  return input;
}

VisionInput zero_vision_input() { return VisionInput{std::vector<float>(3 * kPlane, 0.0f)}; }

}  // namespace vyx::ai
