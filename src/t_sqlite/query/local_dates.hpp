// Calendar days in the machine's local time zone, for the conditions that speak of "today",
// "this week", "this month" and "this year". Times are whole seconds since 1970-01-01 UTC; the
// current moment always comes from an injected clock so that tests can pin it (with a fixed TZ).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace vyx::db {

struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// The local calendar day of a moment.
LocalDate local_date_of(std::int64_t unix_seconds);
LocalDate local_today(const Clock& clock);

// "MM-DD" of a day, the form SQLite's strftime('%m-%d', …, 'localtime') gives.
std::string month_day_text(const LocalDate& d);

// Days since 1970-01-01 of a civil date on the proleptic Gregorian calendar, and back. A day past
// the end of its month counts on into the next one (29 February of 1900 is 1 March).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
LocalDate civil_from_days(std::int64_t days);

// Day arithmetic on the proleptic Gregorian calendar, independent of the time zone.
LocalDate add_days(const LocalDate& d, std::int64_t days);
// 0 for Monday … 6 for Sunday.
int days_since_monday(const LocalDate& d);

// The moment at which a local day starts. When the local midnight occurs twice (clocks set back
// across it) the earlier moment; none when it does not occur at all (clocks set forward across
// it) or the date cannot be represented.
std::optional<std::int64_t> local_midnight(const LocalDate& d);

}  // namespace vyx::db
