// The file record's position and fallback camera texts from EXIF: `read_exif_gps` over a
// parsed block (GPS latitude, longitude and altitude), and a raw scan for an ASCII entry that
// needs no directory parsing, so that damaged or cut-short blocks still give Make, Model, dates.
// These readers never fail: malformed input gives absent values.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::exif {

struct ExifData;
struct Value;

struct ExifGps {
  std::optional<double> latitude;   // degrees
  std::optional<double> longitude;  // degrees
  std::optional<double> altitude;   // the stored unit, metres
  bool operator==(const ExifGps&) const = default;
};

// GPSLatitude/GPSLongitude with their references (both lists or neither), GPSAltitude's first
// number; each field from the primary image, else the first image that has it.
ExifGps read_exif_gps(const exif::ExifData* exif);

// The quotients of an (un)signed rational value; none for another type or a zero denominator.
std::optional<std::vector<double>> exif_rationals_to_f64(const exif::Value& value);

// degrees + minutes/60 + seconds/3600 of exactly three numbers, negated when the trimmed
// reference begins with "S" or "W".
std::optional<double> dms_to_decimal(std::span<const double> dms, std::optional<std::string_view> reference);

// The offset of the first "II*\0" or "MM\0*".
std::optional<std::size_t> find_tiff_header(std::span<const std::uint8_t> bytes);

// The text of the first ASCII entry of the tag (little-endian pass, then big-endian), with
// values relative to the header found; printable ASCII and whitespace only. Callers use 271
// Make, 272 Model, 305 Software, 306 DateTime, 36867 DateTimeOriginal, 42036 LensModel.
std::optional<std::string> scan_exif_ascii_tag(std::span<const std::uint8_t> bytes,
                                               std::optional<std::size_t> header, std::uint16_t tag);

}  // namespace vyx::exif
