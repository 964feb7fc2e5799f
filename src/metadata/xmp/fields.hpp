// Readers that turn a packet's properties into the values the library stores: favourite,
// rating, culling, comments, keywords, the title texts, position and capture date. Sidecars,
// packets inside media files, the details view and import-and-organize read through them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/xmp/vocabulary.hpp"

namespace vyx::xmp {

struct XmpFlags {
  std::optional<std::vector<std::string>> keywords;  // flat keywords and "|" paths together
  std::optional<std::vector<std::string>> hierarchical;  // paths from the hierarchical sources
  std::optional<std::string> comments;
  std::optional<std::int32_t> rating;   // 0..5
  std::optional<std::int32_t> culling;  // 0 unreviewed, 1 pick, 2 reject
  std::optional<bool> favorite;
};

struct TitleTexts {
  std::optional<std::string> title, headline, creator, copyright, software;
};

enum class PositionState { none, position, position_with_altitude };

struct XmpFields {
  double latitude = 0;
  double longitude = 0;
  PositionState position = PositionState::none;
  double altitude = 0;
  XmpFlags flags;
  TitleTexts titles;
  std::optional<std::int64_t> capture_date;  // Unix seconds
};

Result<XmpFields> read_xmp_fields(std::string_view text);
// The same readers over an already listed set of properties.
XmpFields read_xmp_properties(const Properties& properties);
XmpFlags read_xmp_flags(const Properties& properties);
TitleTexts text_field_names(const Properties& properties);
std::optional<std::int64_t> read_xmp_capture_date(const Properties& properties);

// A GPS coordinate as XMP writes it ("48,51.5N", "-33.5"); none when invalid. Latitude uses
// 'N'/'S' and 90, longitude 'E'/'W' and 180.
std::optional<double> read_xmp_coordinate(std::string_view text, char positive, char negative, double limit);
// Altitude from exif:GPSAltitude ("1234/10" or "12.5") and exif:GPSAltitudeRef ("1" below sea
// level); none when absent, unparsable or infinite.
std::optional<double> read_xmp_altitude(std::optional<std::string_view> altitude, std::optional<std::string_view> ref);

// Whether a property carries a culling state (the writer replaces these).
bool is_culling_property(std::string_view ns, std::string_view name, std::string_view value);

// Local wall time to Unix seconds; none inside a daylight-saving gap.
std::optional<std::int64_t> local_time_to_unix(int year, int month, int day, int hour, int minute, int second);

}  // namespace vyx::xmp
