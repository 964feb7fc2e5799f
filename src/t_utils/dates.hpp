// Date texts as photos and probes carry them, and file times as Unix seconds.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.hpp"

namespace vyx::utils {

// Unix seconds from the first form that parses: RFC 3339 ("2024-05-01T10:00:00+02:00",
// "...Z", fractions allowed); "%Y-%m-%dT%H:%M:%S%z" ("+0200" or "+02:00"); or the EXIF form
// "YYYY:MM:DD HH:MM:SS" read as local time, accepted only when that local time names exactly
// one instant (not inside a daylight-saving gap or overlap).
std::optional<std::int64_t> parse_date_to_timestamp(std::string_view text);

// An RFC 3339 or "%Y-%m-%dT%H:%M:%S%z" text written as EXIF "%Y:%m:%d %H:%M:%S", in the wall
// time of its own offset; none for any other text (an EXIF text included).
std::optional<std::string> exif_datetime_from_iso(std::string_view text);
// The name other subsystems know it by.
inline std::optional<std::string> parse_exif_datetime(std::string_view text) {
  return exif_datetime_from_iso(text);
}

// Whole seconds since 1970-01-01 UTC, truncated toward zero (also before 1970).
std::optional<std::int64_t> system_time_to_unix_secs(const std::optional<platform::FileTime>& time);

}  // namespace vyx::utils
