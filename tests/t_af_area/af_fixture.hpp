// Photos with maker notes, built byte by byte: a JPEG whose Canon maker note holds AFInfo2
// (tag 0x0026) and one whose Nikon type-2 maker note holds AFInfo2 (0x00B7) of version 0400.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::af_test {

struct CanonPoints {
  std::uint16_t af_width = 6000, af_height = 4000;
  std::vector<std::int16_t> widths, heights, xs, ys;
  std::uint16_t in_focus_mask = 0, selected_mask = 0;
};

std::vector<std::uint8_t> canon_jpeg(const CanonPoints& p, std::uint16_t orientation);

struct NikonArea {
  std::string version = "0400";
  std::uint16_t af_width = 6048, af_height = 4024, x = 3024, y = 2012, w = 400, h = 300;
  std::uint8_t coordinates = 1, focus = 1;
};

std::vector<std::uint8_t> nikon_jpeg(const NikonArea& a, std::uint16_t orientation);

}  // namespace vyx::af_test
