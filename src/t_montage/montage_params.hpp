// What the montage window sends: the page (size, colours, shadow, output) and its items, each
// laid out by the window in page-relative units. Plain records; their JSON tables are in
// montage_json.hpp so that this header stays light.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "t_image/raw_display.hpp"

namespace vyx::montage {

// How the picture fills its area: fit inside, stretch to it, or fill it and cut the rest.
inline constexpr std::uint8_t kScaleFit = 0;
inline constexpr std::uint8_t kScaleStretch = 2;

struct MontageItem {
  std::int64_t file_id = 0;  // library file id, only to find a stored thumbnail
  std::string path;
  std::int32_t orientation = 1;  // EXIF orientation applied when the whole file is decoded
  std::int32_t rotate = 0;       // quarter turns in degrees, applied before layout
  float x = 0, y = 0;            // top-left: fractions of the page width and height
  float w = 0, h = 0;            // size: fractions of the page width and height
  float rotation = 0;            // degrees clockwise about the item's centre
  float border = 0;              // fraction of the page width
  std::optional<std::string> caption;  // an encoded picture in standard base64
  float caption_height = 0;            // fraction of the page width
  std::optional<std::uint8_t> scaling;  // 0 fit, 2 stretch, anything else fill

  bool fits() const { return scaling == kScaleFit; }
  bool stretches() const { return scaling == kScaleStretch; }
};

struct MontageParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string background;
  std::string border_color;
  bool shadow = false;
  std::vector<MontageItem> items;
  std::string dest_file_path;
  std::string output_format;
  std::optional<std::uint8_t> quality;  // JPEG quality; none means 80
  bool for_print = false;
  image::RawDisplayOptions raw_display_options;
};

inline constexpr std::uint8_t kDefaultQuality = 80;

}  // namespace vyx::montage
