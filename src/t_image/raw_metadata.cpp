// Camera metadata from LibRaw as the texts of the file record.
#include <charconv>
#include <cmath>

#include "native/native_raw.hpp"
#include "t_image/raw.hpp"
#include "t_utils/text.hpp"

namespace vyx::image {

std::optional<std::string> c_string_to_option(const char* text) {
  // Null has to be ruled out before the string_view is built, since that would read through the
  // pointer.
  if (text == nullptr || text[0] == '\0') return std::nullopt;
  const std::string_view s(text);
  if (!utils::is_valid_utf8(s)) return std::nullopt;
  const std::string_view trimmed = utils::trim(s);
  if (trimmed.empty()) return std::nullopt;
  // Copied, so the result outlives the native struct the text came from.
  return std::string(trimmed);
}

std::string shortest_float_text(float value) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same float, and
  // fixed keeps exponents out. 64 characters are enough for any finite float in this form; a
  // failure would give an empty string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::optional<std::string> shutter_text(float seconds) {
  // Written as a negation so that NaN is refused along with zero and negative times.
  if (!(seconds > 0.0f)) return std::nullopt;
  if (seconds >= 1.0f) return shortest_float_text(seconds) + " s";
  // The reciprocal in single precision is rarely a whole number (1 / 0.004f is 249.99998):
  // print the nearest integer when it lies within 1e-5 of it, relatively.
  const float reciprocal = 1.0f / seconds;
  const float nearest = std::round(reciprocal);
  if (std::abs(reciprocal - nearest) <= 1e-5f * nearest)
    return "1/" + shortest_float_text(nearest) + " s";
  // Reached when the reciprocal is not close to a whole number: 0.4 gives 2.5, which is 0.5 away
  // from 3, so the text is "1/2.5 s".
  return "1/" + shortest_float_text(reciprocal) + " s";
}

std::optional<std::string> flash_text(float value) {
  // Zero counts as no information. Otherwise the whole part decides: 9 is odd and gives "Fired",
  // 16 is even and gives "Not fired", as do negative and non-finite values.
  if (value == 0.0f) return std::nullopt;
  // The EXIF Flash value: bit 0 says the flash fired.
  if (value > 0.0f && std::isfinite(value) && std::fmod(std::trunc(value), 2.0f) == 1.0f) return "Fired";
  return "Not fired";
}

Result<RawMetadata> read_raw_metadata(const RawHandle& raw) {
  NativeRawMetadata m;
  // Zeroed first so that a field the wrapper leaves untouched reads as empty text or 0, which the
  // conversions below turn into none.
  std::memset(&m, 0, sizeof m);
  const int code = native_raw_metadata(raw.get(), &m);
  if (code != 0) return fail(format_libraw_error(code, "Failed to extract RAW metadata"));
  RawMetadata out;
  out.make = c_string_to_option(m.make);
  out.model = c_string_to_option(m.model);
  out.software = c_string_to_option(m.software);
  out.artist = c_string_to_option(m.artist);
  out.description = c_string_to_option(m.description);
  out.lens_make = c_string_to_option(m.lens_make);
  out.lens = c_string_to_option(m.lens);
  if (m.timestamp > 0) out.timestamp = m.timestamp;
  if (m.iso_speed > 0) out.iso = shortest_float_text(m.iso_speed);
  out.shutter = shutter_text(m.shutter);
  if (m.aperture > 0) out.aperture = "f/" + shortest_float_text(m.aperture);
  if (m.focal_length > 0) out.focal_length = shortest_float_text(m.focal_length) + " mm";
  out.flash = flash_text(m.flash);
  return out;
}

Result<RawFileInfo> read_raw_metadata_record(const std::filesystem::path& path) {
  VYX_TRY(RawHandle raw, open_raw_file(path));
  RawFileInfo info;
  // Unknown dimensions only leave this field empty, whereas unreadable metadata fails the whole
  // record.
  if (auto d = get_raw_dimensions_checked(raw)) info.dimensions = *d;
  VYX_TRY(info.metadata, read_raw_metadata(raw));
  return info;
}

}  // namespace vyx::image
