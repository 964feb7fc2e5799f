#include <gtest/gtest.h>

#include <ctime>

#include "t_utils/dates.hpp"
#include "scoped_time_zone.hpp"

namespace vyx::utils {
namespace {

// Local time is fixed per test: a zone with daylight saving (central European rules).
class Dates : public ::testing::Test {
 protected:
  ScopedTimeZone tz_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(Dates, ParseDateToTimestamp) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> secs;
  } cases[] = {
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2024-02-29T12:00:00.123+01:00", 1709204400},
      {"2024-02-29 12:00:00z", 1709208000},
      {"2024-02-29T12:00:00+0100", 1709204400},       // %z without colon
      {"2024-02-29T12:00:00-05:30", 1709227800},
      {"1969-12-31T23:59:59Z", -1},
      {"2024:02:29 23:59:59", 1709247599},            // local (CET, +1)
      {"2024:07:01 12:00:00", 1719828000},            // local (CEST, +2)
      {"2024:07:01 12:00:00 trailing", 1719828000},   // only two parts are read
      {"2024:02:30 10:00:00", std::nullopt},          // no such day
      {"2023:02:29 10:00:00", std::nullopt},
      {"2024:02:28 24:00:00", std::nullopt},
      {"2024:02:28 10:60:00", std::nullopt},
      {"2024:02:28 10:00", std::nullopt},
      {"2024:02:28  10:00:00", std::nullopt},         // two spaces: the second part is empty
      {"2024:03:31 02:30:00", std::nullopt},          // inside the spring-forward gap
      {"2024:10:27 02:30:00", std::nullopt},          // twice in the autumn overlap
      {"2024-02-29T12:00:00", std::nullopt},          // no offset
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_to_timestamp(c.text), c.secs) << c.text;
}

// A local date-time is read in the zone TZ names at the time of the call, also when nothing has
// made the C library read TZ again since it changed.
TEST_F(Dates, LocalTimesFollowTheZoneSetSinceTheLastRead) {
  struct Case {
    const char* tz;
    const char* text;
    std::optional<std::int64_t> secs;
  } cases[] = {
      {"UTC0", "2024:07:01 12:00:00", 1719835200},
      {"JST-9", "2024:07:01 12:00:00", 1719802800},
      {"EST5EDT,M3.2.0,M11.1.0", "2024:07:01 12:00:00", 1719849600},  // EDT, -4
      {"EST5EDT,M3.2.0,M11.1.0", "2024:01:15 12:00:00", 1705338000},  // EST, -5
      {"EST5EDT,M3.2.0,M11.1.0", "2024:03:10 02:30:00", std::nullopt},  // gap
      {"EST5EDT,M3.2.0,M11.1.0", "2024:11:03 01:30:00", std::nullopt},  // overlap
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv zone("TZ", c.tz);
    EXPECT_EQ(parse_date_to_timestamp(c.text), c.secs) << c.tz << " " << c.text;
  }
}

TEST_F(Dates, ExifFromIsoKeepsTheTextsOwnWallTime) {
  EXPECT_EQ(exif_datetime_from_iso("2024-05-01T10:11:12+09:00"), "2024:05:01 10:11:12");
  EXPECT_EQ(exif_datetime_from_iso("2024-05-01T10:11:12.5Z"), "2024:05:01 10:11:12");
  EXPECT_EQ(exif_datetime_from_iso("2024-05-01T10:11:12-0300"), "2024:05:01 10:11:12");
  EXPECT_EQ(exif_datetime_from_iso("2024:05:01 10:11:12"), std::nullopt);
  EXPECT_EQ(parse_exif_datetime("garbage"), std::nullopt);
}

TEST(FileTimes, TruncateTowardZero) {
  using namespace std::chrono;
  EXPECT_EQ(system_time_to_unix_secs(std::nullopt), std::nullopt);
  EXPECT_EQ(system_time_to_unix_secs(platform::FileTime{seconds{5} + milliseconds{900}}), 5);
  EXPECT_EQ(system_time_to_unix_secs(platform::FileTime{-seconds{5} - milliseconds{900}}), -5);
}

}  // namespace
}  // namespace vyx::utils
