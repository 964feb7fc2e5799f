// What the image editor sends to save or copy an edited image: source and destination, the
// geometric steps (orientation, flips, rotation, crop, resize) and the optional adjustments.
// Note the one snake_case key, "hue_rotate", that the interface has always sent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vyx::cmds {

struct CropData {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A missing or null side is left to the processing step.
struct ResizeData {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

struct EditParams {
  std::string source_file_path;
  std::string dest_file_path;
  std::string output_format;
  std::int32_t orientation = 0;
  bool flip_horizontal = false;
  bool flip_vertical = false;
  std::int32_t rotate = 0;
  float crop_angle = 0;
  CropData crop;
  ResizeData resize;
  std::optional<std::uint8_t> quality;
  std::optional<std::string> filter;
  std::optional<std::int32_t> brightness;
  std::optional<float> contrast;
  std::optional<float> blur;
  std::optional<std::int32_t> hue_rotate;
  std::optional<float> saturation;
};

}  // namespace vyx::cmds

namespace vyx::json {

template <>
struct Record<cmds::CropData> {
  using T = cmds::CropData;
  static constexpr std::string_view name = "CropData";
  static constexpr auto fields = std::make_tuple(required("x", &T::x), required("y", &T::y),
                                                 required("width", &T::width), required("height", &T::height));
};
extern template struct Codec<cmds::CropData>;

template <>
struct Record<cmds::ResizeData> {
  using T = cmds::ResizeData;
  static constexpr std::string_view name = "ResizeData";
  static constexpr auto fields = std::make_tuple(optional("width", &T::width), optional("height", &T::height));
};
extern template struct Codec<cmds::ResizeData>;

template <>
struct Record<cmds::EditParams> {
  using T = cmds::EditParams;
  static constexpr std::string_view name = "EditParams";
  static constexpr auto fields = std::make_tuple(
      required("sourceFilePath", &T::source_file_path), required("destFilePath", &T::dest_file_path),
      required("outputFormat", &T::output_format), required("orientation", &T::orientation),
      required("flipHorizontal", &T::flip_horizontal), required("flipVertical", &T::flip_vertical),
      required("rotate", &T::rotate), defaulted("cropAngle", &T::crop_angle), required("crop", &T::crop),
      required("resize", &T::resize), optional("quality", &T::quality), optional("filter", &T::filter),
      optional("brightness", &T::brightness), optional("contrast", &T::contrast), optional("blur", &T::blur),
      optional("hue_rotate", &T::hue_rotate), optional("saturation", &T::saturation));
};
extern template struct Codec<cmds::EditParams>;

}  // namespace vyx::json
