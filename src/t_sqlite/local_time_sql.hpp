// Local calendar dates for SQL without one C library call per row. SQLite's 'localtime' modifier
// calls localtime_r for every value (and its 'utc' modifier up to four times), which dominates
// grouping a large library by day. The two SQL functions here give the same texts from a shared
// cache of UTC offsets; the SQL builders wrap them so that every value they leave alone (NULL,
// text, fractions, times outside 1970 to 2038, a zone that cannot be read) still goes through
// SQLite's own form:
//
//   vyx_local_strftime(format, t)   ~ strftime(format, t, 'unixepoch', 'localtime')
//                                     for formats made of %Y, %m, %d and plain characters
//   vyx_local_period_start(t, unit) ~ strftime('%s', date(t, 'unixepoch', 'localtime'
//                                     [, 'start of month' | 'start of year']), 'utc')
//                                     unit 0 day, 1 month, 2 year
//
// Both answer NULL where they leave the value to SQLite. Every connection that runs the library
// queries must have them installed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::db {

enum class LocalPeriod : int { Day = 0, Month = 1, Year = 2 };

Status install_local_time_functions(const sqlite::Connection& conn);

// The expressions, equal to SQLite's forms above for every value of `column`. `format` is a
// literal of the program, never a user value.
std::string local_strftime_sql(std::string_view format, std::string_view column);
std::string local_period_start_sql(std::string_view column, LocalPeriod period);

// What the functions compute, for tests; none where they leave the value to SQLite.
std::optional<std::string> local_strftime(std::string_view format, std::int64_t unix_seconds);
std::optional<std::int64_t> local_period_start(std::int64_t unix_seconds, LocalPeriod period);

// local_period_start for many moments in a row (a walk over a library's files): the time zone is
// looked up once, when the object is made, instead of once per moment.
class LocalPeriodStarts {
 public:
  explicit LocalPeriodStarts(LocalPeriod period);
  ~LocalPeriodStarts();
  LocalPeriodStarts(const LocalPeriodStarts&) = delete;
  LocalPeriodStarts& operator=(const LocalPeriodStarts&) = delete;
  // A moment of the stretch known to share the last answer's start is answered here, with no
  // call: a walk in time order asks for the moments of one day some hundred times in a row.
  std::optional<std::int64_t> of(std::int64_t unix_seconds) {
    if (unix_seconds >= known_first_ && unix_seconds <= known_last_) return known_start_;
    return look_up(unix_seconds);
  }

 private:
  struct State;
  std::optional<std::int64_t> look_up(std::int64_t unix_seconds);
  LocalPeriod period_;
  std::unique_ptr<State> state_;
  // A copy of the state's stretch of one start, as the last look-up left it (empty at first).
  std::int64_t known_first_ = 1, known_last_ = 0, known_start_ = 0;
};

// The local calendar day of many moments in a row (grouping a library's files by day in the
// program instead of in SQL): the zone is looked up once, when the object is made. A day is
// counted from 1970-01-01; none where vyx_local_strftime would leave the value to SQLite.
class LocalDays {
 public:
  LocalDays();
  ~LocalDays();
  LocalDays(const LocalDays&) = delete;
  LocalDays& operator=(const LocalDays&) = delete;
  std::optional<std::int64_t> of(std::int64_t unix_seconds) const;
  // "YYYY-MM-DD" of a day, as strftime('%Y-%m-%d', …) writes it.
  static std::string text(std::int64_t day);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vyx::db
