/*
 * Turns XMP properties into typed values, leaving a value unset when its property is absent or
 * does not parse. read_xmp_fields parses the text and lists its properties; read_xmp_properties
 * then runs separate readers for position, flags, title texts and capture date over that one list.
 * The readers share no state, but within a reader the order of the lookups decides which of
 * several competing properties wins. Only text that fails to parse as a packet makes the whole
 * call fail.
 */
#include "metadata/xmp/fields.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "metadata/keywords/keywords.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp {
namespace {

// from_chars takes no leading plus sign, so one is removed first. The whole string must be
// consumed: "12.5" gives 12.5, while "12.5m" and "" give none. Text such as "inf" does parse, so
// callers must check that the result is finite.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> prop(const Properties& ps, std::string_view n, std::string_view name) {
  return xmp_property_by_name(ps, n, name);
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Reads `count` decimal digits (1..count when `exact` is false).
bool digits(std::string_view s, std::size_t& i, int min, int max, int& out) {
  int n = 0;
  out = 0;
  while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= min;
}

bool lit(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// "%Y-%m-%dT%H:%M:%S%.f" or "%Y-%m-%dT%H:%M" as local time.
std::optional<std::int64_t> parse_local_iso(std::string_view s) {
  std::size_t i = 0;
  int y, mo, d, h, mi, sec = 0;
  if (!digits(s, i, 4, 4, y) || !lit(s, i, '-') || !digits(s, i, 1, 2, mo) || !lit(s, i, '-') ||
      !digits(s, i, 1, 2, d) || !lit(s, i, 'T') || !digits(s, i, 1, 2, h) || !lit(s, i, ':') ||
      !digits(s, i, 1, 2, mi))
    return std::nullopt;
  if (i < s.size()) {
    if (!lit(s, i, ':') || !digits(s, i, 1, 2, sec)) return std::nullopt;
    if (lit(s, i, '.')) {
      int frac;
      std::size_t b = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == b || i - b > 9) return std::nullopt;
      (void)frac;
    }
    if (i != s.size()) return std::nullopt;
  }
  // February allows 29 here and the leap-year test below settles it: 2023-02-29 passes the table
  // and is refused there.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  if (sec == 60) return std::nullopt;
  return local_time_to_unix(y, mo, d, h, mi, sec);
}

}  // namespace

// mktime silently normalises impossible times, so each result is converted back and kept only if
// its fields match the input. Both daylight-saving settings are tried: in a repeated hour both
// match and the earlier instant is returned, while in a skipped hour neither matches and the
// result is none.
std::optional<std::int64_t> local_time_to_unix(int year, int month, int day, int hour, int minute, int second) {
  std::optional<std::int64_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst;
    std::time_t t = std::mktime(&tm);
    // -1 is mktime's error value but also a real time, one second before the epoch, which falls in
    // 1969 or 1970 depending on the zone. For those years the comparison below decides instead.
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second)
      continue;
    if (!best || t < *best) best = static_cast<std::int64_t>(t);
  }
  return best;
}

// A hemisphere letter sets the sign, then up to three comma-separated parts are read as degrees,
// minutes and seconds: "48,51.5N" gives 48 + 51.5 / 60 = 48.8583. Without a letter only a single
// signed number is accepted, so "48,51.5" gives none.
std::optional<double> read_xmp_coordinate(std::string_view text, char positive, char negative, double limit) {
  std::string_view t = utils::trim(text);
  int sign = 0;
  if (!t.empty() && t.back() == positive) {
    sign = 1;
    t.remove_suffix(1);
  } else if (!t.empty() && t.back() == negative) {
    sign = -1;
    t.remove_suffix(1);
  }
  double parts[3] = {0, 0, 0};
  std::size_t count = 0, start = 0;
  for (;;) {
    std::size_t at = t.find(',', start);
    if (count == 3) return std::nullopt;
    auto v = parse_f64(utils::trim(t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (!v) return std::nullopt;
    parts[count++] = *v;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  double deg = parts[0], min = parts[1], sec = parts[2];
  // Written as negated ranges so that a NaN also fails.
  if (!(min >= 0 && min < 60) || !(sec >= 0 && sec < 60)) return std::nullopt;
  if (sign != 0 && deg < 0) return std::nullopt;
  if (sign == 0 && count > 1) return std::nullopt;
  double magnitude = std::fabs(deg) + min / 60.0 + sec / 3600.0;
  if (!std::isfinite(magnitude) || magnitude > limit) return std::nullopt;
  if (sign == 0) sign = std::signbit(deg) ? -1 : 1;
  return magnitude * sign;
}

// A fraction is divided out, so "1234/10" gives 123.4; a zero denominator gives infinity or NaN
// and ends as none. A ref of "1" forces the sign negative through fabs, so an altitude already
// written as -5 stays -5.
std::optional<double> read_xmp_altitude(std::optional<std::string_view> altitude, std::optional<std::string_view> ref) {
  if (!altitude) return std::nullopt;
  std::string_view a = utils::trim(*altitude);
  std::optional<double> v;
  if (auto slash = a.find('/'); slash != std::string_view::npos) {
    auto num = parse_f64(utils::trim(a.substr(0, slash)));
    auto den = parse_f64(utils::trim(a.substr(slash + 1)));
    if (num && den) v = *num / *den;
  } else {
    v = parse_f64(a);
  }
  if (!v || !std::isfinite(*v)) return std::nullopt;
  if (ref && utils::trim(*ref) == "1") v = -std::fabs(*v);
  return v;
}

// A label counts only when its text is a culling word, so other label text is left alone; the
// remaining properties count whatever their value.
bool is_culling_property(std::string_view n, std::string_view name, std::string_view value) {
  if (n == ns::xmpDM && (name == "pick" || name == "good")) return true;
  if (n == ns::darktable && name == "rejected") return true;
  if (n == ns::digiKam && name == "PickLabel") return true;
  if (n == ns::xmp && name == "Label") return is_culling_word(value);
  return false;
}

// Culling is settled in three steps, and the first that decides wins: the pick, good and rejected
// properties, then the pick label, then the text label together with a rating of -1. An
// out-of-range rating such as 7 leaves f.rating unset, and an empty one gives 0.
XmpFlags read_xmp_flags(const Properties& ps) {
  XmpFlags f;
  if (auto fav = prop(ps, ns::vyx, "Favorite")) {
    std::string v = utils::ascii_lower(utils::trim(*fav));
    if (v == "true" || v == "1") f.favorite = true;
    else if (v == "false" || v == "0") f.favorite = false;
  }
  bool rating_rejected = false;
  if (auto r = prop(ps, ns::xmp, "Rating")) {
    std::string_view v = utils::trim(*r);
    if (v.empty()) {
      f.rating = 0;
    } else if (auto n = parse_i32(v); n && *n >= -1 && *n <= 5) {
      // -1 means rejected: it is stored as rating 0 and remembered only for the last culling step.
      f.rating = *n == -1 ? 0 : *n;
      rating_rejected = *n == -1;
    }
  }
  auto pick = prop(ps, ns::xmpDM, "pick");
  auto good = prop(ps, ns::xmpDM, "good");
  auto rejected = prop(ps, ns::darktable, "rejected");
  CullingDecision step1 = parse_xmp_bool_or_number(view(pick), view(good), view(rejected), std::nullopt, false);
  std::optional<std::int32_t> label_value;
  if (auto pl = prop(ps, ns::digiKam, "PickLabel")) {
    std::string_view v = utils::trim(*pl);
    if (v == "0" || v == "2") label_value = kCullingUnreviewed;
    else if (v == "1") label_value = kCullingReject;
    else if (v == "3") label_value = kCullingPick;
  }
  if (step1.decided) {
    f.culling = step1.flag;
  } else if (label_value) {
    f.culling = label_value;
  } else {
    auto label = prop(ps, ns::xmp, "Label");
    CullingDecision step3 = parse_xmp_bool_or_number(std::nullopt, std::nullopt, std::nullopt, view(label), rating_rejected);
    if (step3.decided) f.culling = step3.flag;
  }
  for (auto [n, name] : {std::pair{ns::dc, "description"}, std::pair{ns::photoshop, "Caption"},
                         std::pair{ns::exif, "UserComment"}}) {
    if (auto c = prop(ps, n, name)) {
      f.comments = std::move(c);
      break;
    }
  }
  keywords::KeywordLists lists;
  for (const XmpNode* p : ps) keywords::collect_keyword_property(lists, *p);
  f.keywords = std::move(lists.keywords);
  f.hierarchical = std::move(lists.paths);
  return f;
}

TitleTexts text_field_names(const Properties& ps) {
  TitleTexts t;
  t.title = xmp_property_text(ps, "title");
  t.headline = xmp_property_text(ps, "headline");
  t.creator = xmp_property_value(ps, "creator");
  t.copyright = xmp_property_text(ps, "copyright");
  t.software = xmp_property_value(ps, "software");
  return t;
}

// exif:DateTimeOriginal is tried before photoshop:DateCreated, and a value that neither parser
// accepts moves on to the next occurrence instead of ending the search.
std::optional<std::int64_t> read_xmp_capture_date(const Properties& ps) {
  for (auto [n, name] : {std::pair{ns::exif, "DateTimeOriginal"}, std::pair{ns::photoshop, "DateCreated"}}) {
    for (const XmpNode* p : ps) {
      if (p->ns != n || p->name != name) continue;
      std::string text = xmp_node_text(*p);
      std::string_view v = utils::trim(text);
      if (auto t = utils::parse_date_to_timestamp(v)) return t;
      if (auto t = parse_local_iso(v)) return t;
    }
  }
  return std::nullopt;
}

XmpFields read_xmp_properties(const Properties& ps) {
  XmpFields out;
  auto lat = exif_property_text(ps, "GPSLatitude");
  auto lon = exif_property_text(ps, "GPSLongitude");
  std::optional<double> la = lat ? read_xmp_coordinate(*lat, 'N', 'S', 90) : std::nullopt;
  // Longitude is read only once latitude is valid, as half a position is not stored; the altitude
  // below likewise counts only with a position.
  std::optional<double> lo = la && lon ? read_xmp_coordinate(*lon, 'E', 'W', 180) : std::nullopt;
  if (la && lo) {
    out.latitude = *la;
    out.longitude = *lo;
    out.position = PositionState::position;
    auto alt = exif_property_text(ps, "GPSAltitude");
    auto ref = exif_property_text(ps, "GPSAltitudeRef");
    if (auto a = read_xmp_altitude(view(alt), view(ref))) {
      out.altitude = *a;
      out.position = PositionState::position_with_altitude;
    }
  }
  out.flags = read_xmp_flags(ps);
  out.titles = text_field_names(ps);
  out.capture_date = read_xmp_capture_date(ps);
  return out;
}

Result<XmpFields> read_xmp_fields(std::string_view text) {
  // doc is a named local because the properties are XmpNode pointers and the tree must outlive the
  // reading.
  VYX_TRY(XmpNode doc, parse_xmp(text));
  return read_xmp_properties(rdf_properties(doc));
}

}  // namespace vyx::xmp
