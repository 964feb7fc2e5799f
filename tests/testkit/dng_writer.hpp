// A small DNG writer for RAW tests: a 16-bit uncompressed CFA picture in a SubIFD, the DNG
// version tags, Make/Model/Orientation, JPEG previews in IFD0 and in a second SubIFD, and an
// optional EXIF sub-directory. Pure bytes: the caller supplies the preview JPEGs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyx::testkit {

struct DngPreview {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0, height = 0;
};

struct DngExif {
  std::string date_time_original = "2021:06:15 10:20:30";
  std::uint32_t exposure_num = 1, exposure_den = 250;
  std::uint32_t f_num = 28, f_den = 10;
  std::uint16_t iso = 200;
  std::uint16_t flash = 1;
  std::uint32_t focal_num = 50, focal_den = 1;
};

struct DngOptions {
  std::uint32_t width = 256, height = 170;
  std::uint16_t orientation = 1;
  std::string make = "Canon";
  std::string model = "Canon EOS 5D Mark II";
  std::optional<DngPreview> ifd0_preview;  // the usual large preview
  std::optional<DngPreview> sub_preview;   // a second, smaller one in a SubIFD
  std::optional<DngExif> exif;
};

std::vector<std::uint8_t> make_dng(const DngOptions& options);

}  // namespace vyx::testkit
