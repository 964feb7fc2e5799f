// The edit steps of the image editor, each computing exactly what the editor previews, and
// `apply_image_edits`, which runs them on a decoded source in their fixed order. Steps that work
// on 8-bit RGBA convert the picture once and then change it in place; the others keep its
// layout. Every step is a function of its own so that tests and benchmarks can run it alone.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_image/image.hpp"

namespace vyx::edit {

using image::Image;

// What the user did to one picture (the editor's record without its paths and output choice).
struct ImageEdits {
  std::int32_t orientation = 1;  // EXIF orientation handed to the decoder
  bool flip_horizontal = false;
  bool flip_vertical = false;
  std::int32_t rotate = 0;  // 90, 180, 270, -90, -180, -270; anything else: none
  float crop_angle = 0;     // degrees, clockwise on screen
  std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;  // width or height 0: none
  std::optional<std::uint32_t> resize_width, resize_height;  // both non-zero: a resize
  std::optional<std::int32_t> brightness;
  std::optional<float> contrast;
  std::optional<float> blur;
  std::optional<std::int32_t> hue_rotate;
  std::optional<float> saturation;
  std::optional<std::string> filter;  // "grayscale", "invert", "sepia"
};

inline constexpr std::string_view kLayeredDocument = "This document format only supports preview";
inline constexpr std::string_view kBadSigma = "Sigma cannot be NaN, Infinities, subnormal or zero";

// Decodes the source upright for its EXIF orientation (the program's: the editable-image
// loader of the preview module).
using EditableLoader = std::function<Result<Image>(const std::filesystem::path& path, std::int32_t orientation)>;

// The steps in order. Errors: kLayeredDocument (before decoding), the loader's text, "Failed to
// join rotate task: {}", kBadSigma, "Image too large: {w}x{h}" for a rotation or resize beyond
// the pixel budget.
Result<Image> apply_image_edits(const std::filesystem::path& source, const ImageEdits& edits,
                                const EditableLoader& load);

// Free rotation on a canvas that holds the whole turned picture, 8-bit RGBA, bilinear, with a
// one-pixel fade at the edges; all in single precision.
Result<Image> rotate_image_by_angle(const Image& src, float degrees);
// Quarter turns with the angle reduced modulo 360 (450 and -270 turn clockwise once).
Image rotate_image_quarter_turns(Image src, std::int32_t degrees);

// The single steps.
Image quarter_turn_unreduced(Image src, std::int32_t rotate);  // 90/-270, 180/-180, 270/-90 only
void adjust_brightness(Image& rgba8, std::int32_t percent);
void adjust_contrast(Image& rgba8, float percent);
void adjust_saturation(Image& rgba8, float factor);
void apply_sepia(Image& rgba8);
void apply_hue_rotation(Image& picture, std::int32_t degrees);  // any layout
void apply_invert(Image& picture);                               // any layout
Image to_grey_bt709(const Image& picture);                       // 8-bit grey, alpha dropped
// The taps of the Gaussian kernel for sigma (odd, at least 3).
std::uint32_t blur_kernel_size(float sigma);
Result<Image> gaussian_blur(const Image& picture, float sigma);  // any layout, edges clamped

}  // namespace vyx::edit
