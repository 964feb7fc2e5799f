#include "t_utils/dates.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace vyx::utils {

namespace {

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// A date-time with its offset from UTC in seconds.
struct Zoned {
  Civil civil;
  int offset_seconds;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  bool take_any(std::string_view set, char& got) {
    if (i_ < s_.size() && set.find(s_[i_]) != set.npos) {
      got = s_[i_++];
      return true;
    }
    return false;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    if (i_ + static_cast<std::size_t>(n) > s_.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += static_cast<std::size_t>(n);
    out = v;
    return true;
  }
  // One or more digits (at most `max`).
  bool number(std::int64_t& out, int max = 18) {
    std::size_t start = i_;
    std::int64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && static_cast<int>(i_ - start) < max)
      v = v * 10 + (s_[i_++] - '0');
    if (i_ == start) return false;
    out = v;
    return true;
  }
  std::size_t pos() const { return i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool valid_date(std::int64_t y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }

bool valid_civil(const Civil& c, bool allow_leap_second) {
  return valid_date(c.year, c.month, c.day) && c.hour < 24 && c.minute < 60 &&
         (c.second < 60 || (allow_leap_second && c.second == 60));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t utc_seconds(const Civil& c) {
  // A leap second counts as the last second of its minute.
  int sec = c.second == 60 ? 59 : c.second;
  return days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + sec;
}

bool read_date_time(Reader& r, Civil& c, std::string_view separators) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep;
  if (!r.digits(4, y) || !r.take('-') || !r.digits(2, mo) || !r.take('-') || !r.digits(2, d) ||
      !r.take_any(separators, sep) || !r.digits(2, h) || !r.take(':') || !r.digits(2, mi) ||
      !r.take(':') || !r.digits(2, s))
    return false;
  c = Civil{y, mo, d, h, mi, s};
  return true;
}

// RFC 3339: date "T" time [fraction] ("Z" | ±hh:mm); "t", " " and "z" are accepted too.
std::optional<Zoned> parse_rfc3339(std::string_view text) {
  Reader r(text);
  Civil c{};
  if (!read_date_time(r, c, "Tt ")) return std::nullopt;
  if (r.take('.')) {
    std::int64_t frac;
    if (!r.number(frac, 1000)) return std::nullopt;
  }
  int offset = 0;
  char sign;
  if (r.take('Z') || r.take('z')) {
    offset = 0;
  } else if (r.take_any("+-", sign)) {
    int oh, om;
    if (!r.digits(2, oh) || !r.take(':') || !r.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!r.done() || !valid_civil(c, true)) return std::nullopt;
  return Zoned{c, offset};
}

// "%Y-%m-%dT%H:%M:%S%z": the offset as ±hhmm or ±hh:mm.
std::optional<Zoned> parse_iso_offset(std::string_view text) {
  Reader r(text);
  Civil c{};
  if (!read_date_time(r, c, "T")) return std::nullopt;
  char sign;
  int oh, om;
  if (!r.take_any("+-", sign) || !r.digits(2, oh)) return std::nullopt;
  r.take(':');
  if (!r.digits(2, om) || oh > 23 || om > 59 || !r.done() || !valid_civil(c, true)) return std::nullopt;
  return Zoned{c, (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1)};
}

std::optional<Zoned> parse_iso(std::string_view text) {
  if (auto z = parse_rfc3339(text)) return z;
  return parse_iso_offset(text);
}

// "YYYY:MM:DD HH:MM:SS": two space-separated parts, each exactly three ':'-separated numbers.
std::optional<Civil> parse_exif_form(std::string_view text) {
  std::string_view parts[2];
  std::size_t n = 0, start = 0;
  while (start <= text.size() && n < 2) {
    std::size_t sp = text.find(' ', start);
    std::string_view part = text.substr(start, sp == text.npos ? text.npos : sp - start);
    parts[n++] = part;
    if (sp == text.npos) break;
    start = sp + 1;
  }
  if (n < 2) return std::nullopt;
  auto three = [](std::string_view p, std::int64_t out[3]) {
    for (int k = 0; k < 3; ++k) {
      std::size_t colon = p.find(':');
      std::string_view field = k < 2 ? p.substr(0, colon) : p;
      if ((k < 2 && colon == p.npos) || field.empty() || field.size() > 9) return false;
      std::int64_t v = 0;
      for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
      }
      out[k] = v;
      if (k < 2) p = p.substr(colon + 1);
    }
    return true;
  };
  std::int64_t d[3], t[3];
  if (!three(parts[0], d) || !three(parts[1], t)) return std::nullopt;
  if (d[1] > 12 || d[2] > 31 || t[0] >= 24 || t[1] >= 60 || t[2] >= 60) return std::nullopt;
  Civil c{d[0], static_cast<int>(d[1]), static_cast<int>(d[2]), static_cast<int>(t[0]),
          static_cast<int>(t[1]), static_cast<int>(t[2])};
  if (!valid_date(c.year, c.month, c.day)) return std::nullopt;
  return c;
}

bool local_reads(std::time_t t, const Civil& c) {
  std::tm back{};
  if (!localtime_r(&t, &back)) return false;
  return back.tm_year == static_cast<int>(c.year - 1900) && back.tm_mon == c.month - 1 && back.tm_mday == c.day &&
         back.tm_hour == c.hour && back.tm_min == c.minute && back.tm_sec == c.second;
}

// The one instant at which local wall time reads `c`, or none (gap or overlap), as mktime finds
// it: once as standard time, once as summer time.
std::optional<std::int64_t> local_to_unix_by_mktime(const Civil& c) {
  std::optional<std::int64_t> found;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = dst;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(c.year == 1969 && c.month == 12 && c.day == 31)) continue;
    if (!local_reads(t, c)) continue;
    if (found && *found != t) return std::nullopt;  // two instants: an overlap
    found = t;
  }
  return found;
}

// The same instant, found from the zone's offsets around it. mktime reloads the zone on every
// call (with TZ unset, a stat of /etc/localtime and more: some 15 microseconds, twice per date),
// while localtime_r uses the zone as loaded; one tzset here picks up a changed zone as mktime
// would. The offsets in force a day either side of the wall time read as UTC cover every instant
// that can read `c`; when they give exactly one, that is the instant mktime finds. Gaps and
// overlaps are left to mktime, so that they answer as before.
std::optional<std::int64_t> local_to_unix(const Civil& c) {
  if (c.year < 1 || c.year > 9999) return std::nullopt;
  ::tzset();
  const std::int64_t wall = utc_seconds(c);
  std::optional<std::int64_t> found;
  for (std::int64_t probe : {wall - 86400, wall - 43200, wall, wall + 43200, wall + 86400}) {
    const auto at = static_cast<std::time_t>(probe);
    std::tm local{};
    if (!localtime_r(&at, &local)) return local_to_unix_by_mktime(c);
    const std::int64_t t = wall - local.tm_gmtoff;
    if (found == t || !local_reads(static_cast<std::time_t>(t), c)) continue;
    if (found) return local_to_unix_by_mktime(c);
    found = t;
  }
  if (!found) return local_to_unix_by_mktime(c);
  return found;
}

}  // namespace

std::optional<std::int64_t> parse_date_to_timestamp(std::string_view text) {
  if (auto z = parse_iso(text)) return utc_seconds(z->civil) - z->offset_seconds;
  if (auto c = parse_exif_form(text)) return local_to_unix(*c);
  return std::nullopt;
}

std::optional<std::string> exif_datetime_from_iso(std::string_view text) {
  auto z = parse_iso(text);
  if (!z) return std::nullopt;
  const Civil& c = z->civil;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second == 60 ? 59 : c.second);
}

std::optional<std::int64_t> system_time_to_unix_secs(const std::optional<platform::FileTime>& time) {
  if (!time) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
}

}  // namespace vyx::utils
