/*
 * Converts between moments, local calendar days and day numbers. Day arithmetic goes through the
 * day number and never touches the time zone; only local_date_of and local_midnight ask the C
 * library for local time. The conversions shift the year to start in March, which puts the leap
 * day at its end.
 */
#include "t_sqlite/query/local_dates.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vyx::db {

// H. Hinnant's algorithms.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

LocalDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return LocalDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

LocalDate local_date_of(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return civil_from_days(unix_seconds / 86400);
  return LocalDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

LocalDate local_today(const Clock& clock) { return local_date_of(clock.now_unix_seconds().count()); }

std::string month_day_text(const LocalDate& d) { return fmt::format("{:02}-{:02}", d.month, d.day); }

LocalDate add_days(const LocalDate& d, std::int64_t days) {
  return civil_from_days(days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) + days);
}

int days_since_monday(const LocalDate& d) {
  // 1970-01-01 was a Thursday (3 days after Monday).
  const std::int64_t z = days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  // The remainder is negative for days before 1970, so 7 is added: z = -1 gives 9 % 7 = 2, a
  // Wednesday.
  return static_cast<int>(((z % 7) + 7 + 3) % 7);
}

std::optional<std::int64_t> local_midnight(const LocalDate& d) {
  std::optional<std::int64_t> best;
  // Ask once as standard time and once as summer time: a midnight that occurs twice answers both,
  // one that never occurs is normalised by mktime to another hour and fails the round trip.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year != d.year - 1900 || back.tm_mon != d.month - 1 || back.tm_mday != d.day || back.tm_hour != 0 ||
        back.tm_min != 0 || back.tm_sec != 0)
      continue;
    const auto v = static_cast<std::int64_t>(t);
    // Summer time is asked second but usually names the earlier moment, so the two are compared.
    if (!best || v < *best) best = v;
  }
  return best;
}

}  // namespace vyx::db
