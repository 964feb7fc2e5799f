/*
 * Turns the GPS fields of a parsed block into decimal coordinates and an altitude. `read_exif_gps`
 * looks fields up, turns their rationals into quotients and lets `dms_to_decimal` combine degrees,
 * minutes and seconds with the reference. Absent or malformed data travels through as an empty
 * optional, so a null block or a bad value leaves the result unset without an error.
 */
#include "t_image/exif/exif_gps.hpp"

#include <cmath>

#include "t_image/exif/exif_data.hpp"

namespace vyx::exif {
namespace {

// How the reference value displays: one uppercase ASCII letter as itself, anything else as a
// quoted text (which never begins with a letter, so it never negates).
std::string displayed_reference(const exif::Value& v) {
  std::string_view text = v.text();
  // A lowercase "s" comes out quoted, so its first character is a quotation mark and
  // `dms_to_decimal` leaves the sign alone.
  if (v.type == exif::Type::ascii && text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z') return std::string(text);
  return "\"" + std::string(text) + "\"";
}

const exif::Field* gps_field(const exif::ExifData& d, std::uint16_t tag) {
  return d.find_primary_first(tag, exif::Ifd::gps);
}

}  // namespace

std::optional<std::vector<double>> exif_rationals_to_f64(const exif::Value& value) {
  if (value.type != exif::Type::rational && value.type != exif::Type::srational) return std::nullopt;
  std::vector<double> out;
  for (std::uint32_t i = 0; i < value.count(); ++i) {
    auto r = value.rational(i);
    double q = static_cast<double>(r->first) / static_cast<double>(r->second);
    // One bad element rejects the whole list: 48/1, 0/0, 30/1 gives none instead of a shorter list
    // with shifted positions.
    if (!std::isfinite(q)) return std::nullopt;
    out.push_back(q);
  }
  return out;
}

std::optional<double> dms_to_decimal(std::span<const double> dms, std::optional<std::string_view> reference) {
  if (dms.size() != 3) return std::nullopt;
  // 48, 51, 30 gives 48 + 0.85 + 0.00833, about 48.8583, and -48.8583 with reference "S".
  double v = dms[0] + dms[1] / 60.0 + dms[2] / 3600.0;
  if (!std::isfinite(v)) return std::nullopt;
  if (reference) {
    std::string_view r = *reference;
    while (!r.empty() && std::isspace(static_cast<unsigned char>(r.front()))) r.remove_prefix(1);
    if (!r.empty() && (r.front() == 'S' || r.front() == 'W')) v = -v;
  }
  return v;
}

ExifGps read_exif_gps(const exif::ExifData* exif) {
  ExifGps out;
  if (!exif) return out;
  auto numbers = [&](std::uint16_t tag) -> std::optional<std::vector<double>> {
    const exif::Field* f = gps_field(*exif, tag);
    return f ? exif_rationals_to_f64(f->value) : std::nullopt;
  };
  auto reference = [&](std::uint16_t tag) -> std::optional<std::string> {
    const exif::Field* f = gps_field(*exif, tag);
    if (!f) return std::nullopt;
    return displayed_reference(f->value);
  };
  auto lat = numbers(2), lon = numbers(4);
  if (lat && lon) {
    auto lat_ref = reference(1), lon_ref = reference(3);
    // A missing reference still gives a coordinate, with its sign unchanged.
    auto latitude = dms_to_decimal(*lat, lat_ref), longitude = dms_to_decimal(*lon, lon_ref);
    // A position is both coordinates: a latitude of two numbers leaves no longitude alone.
    if (latitude && longitude) {
      out.latitude = latitude;
      out.longitude = longitude;
    }
  }
  if (auto alt = numbers(6); alt && !alt->empty()) out.altitude = alt->front();
  return out;
}

}  // namespace vyx::exif
