// The local-date SQL expressions against SQLite's own strftime with 'localtime', value by value:
// around every clock change of a set of zones (summer time, skipped and repeated midnights,
// half- and quarter-hour zones, skipped days), random times over five centuries and odd values
// (NULL, text, fractions, negative and huge numbers). Every zone runs on one connection, so a
// zone change between statements is covered as well.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "fixture.hpp"
#include "t_sqlite/local_time_sql.hpp"

namespace vyx::db::test {
namespace {

// The last moment of 2038-01-17 UTC: up to there the fast path must answer every integer.
constexpr std::int64_t kFastEnd = 2147385600 - 86400;

std::int64_t libc_offset(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

// Every moment from 1970 to 2038 at which the zone's offset changes (found on a 6-hour grid,
// then to the second).
std::vector<std::int64_t> transitions() {
  std::vector<std::int64_t> out;
  constexpr std::int64_t kStep = 6 * 3600;
  std::int64_t prev = libc_offset(0);
  for (std::int64_t t = kStep; t <= kFastEnd + 86400; t += kStep) {
    const std::int64_t now = libc_offset(t);
    if (now == prev) continue;
    std::int64_t lo = t - kStep, hi = t;  // offset(lo) == prev, offset(hi) != prev
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (libc_offset(mid) == prev ? lo : hi) = mid;
    }
    out.push_back(hi);
    prev = now;
  }
  return out;
}

std::vector<std::int64_t> integer_values() {
  std::vector<std::int64_t> v;
  for (std::int64_t t : transitions()) {
    // Every quarter hour for a day and more on each side, and the second before each.
    for (std::int64_t k = -104; k <= 104; ++k) {
      v.push_back(t + k * 900);
      v.push_back(t + k * 900 - 1);
    }
  }
  std::mt19937_64 rng(20240331);
  std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 34), std::int64_t{1} << 34);
  std::uniform_int_distribution<std::int64_t> fast(0, kFastEnd);
  for (int i = 0; i < 4000; ++i) v.push_back(wide(rng));
  for (int i = 0; i < 4000; ++i) v.push_back(fast(rng));
  for (std::int64_t t : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{86399}, std::int64_t{86400},
                         std::int64_t{31535999}, std::int64_t{31536000}, std::int64_t{2147385599},
                         std::int64_t{2147385600}, std::int64_t{2147385601}, std::int64_t{2147483647},
                         std::int64_t{2147483648}, std::int64_t{-2208988800}, std::int64_t{-62135596800},
                         std::int64_t{253402297200}, std::int64_t{253402300799}, std::int64_t{253402300800},
                         std::int64_t{-210866760000}, std::int64_t{-210866760001}, std::int64_t{1000000000000},
                         INT64_MAX, INT64_MIN})
    v.push_back(t);
  return v;
}

struct Pair {
  std::string ours, sqlite;
};

std::vector<Pair> expressions() {
  std::vector<Pair> out;
  for (const char* f : {"%Y", "%m", "%d", "%m-%d", "%Y-%m-%d"})
    out.push_back({local_strftime_sql(f, "x"), fmt::format("strftime('{}', x, 'unixepoch', 'localtime')", f)});
  out.push_back({local_period_start_sql("x", LocalPeriod::Day),
                 "strftime('%s', date(x, 'unixepoch', 'localtime'), 'utc')"});
  out.push_back({local_period_start_sql("x", LocalPeriod::Month),
                 "strftime('%s', date(x, 'unixepoch', 'localtime', 'start of month'), 'utc')"});
  out.push_back({local_period_start_sql("x", LocalPeriod::Year),
                 "strftime('%s', date(x, 'unixepoch', 'localtime', 'start of year'), 'utc')"});
  return out;
}

class LocalTimeSql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto c = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    conn_ = new sqlite::Connection(std::move(*c));
    ASSERT_TRUE(install_local_time_functions(*conn_));
    ASSERT_TRUE(conn_->exec("CREATE TABLE v(x)"));
  }
  static void TearDownTestSuite() {
    delete conn_;
    conn_ = nullptr;
  }

  // Fills the table for the current zone: integers, then values of every other kind.
  static void fill() {
    ASSERT_TRUE(conn_->exec("DELETE FROM v; BEGIN"));
    auto st = conn_->prepare("INSERT INTO v(x) VALUES (?)");
    ASSERT_TRUE(st);
    for (std::int64_t t : integer_values()) {
      ASSERT_TRUE(st->bind(1, t));
      ASSERT_TRUE(st->run());
      st->reset();
    }
    ASSERT_TRUE(conn_->exec(
        "INSERT INTO v(x) VALUES (NULL), ('1720000000'), ('2024-07-03'), ('abc'), (x'00'), (1720000000.5),"
        " (-0.5), (2147385599.9), (1e300), (-1e300); COMMIT"));
  }

  // The values whose two forms differ, as "value: ours / SQLite's", at most five per expression.
  static std::vector<std::string> mismatches() {
    std::vector<std::string> out;
    for (const Pair& e : expressions()) {
      auto st = conn_->prepare(fmt::format(
          "SELECT quote(x), quote({0}), quote({1}) FROM v WHERE {0} IS NOT {1} LIMIT 5", e.ours, e.sqlite));
      EXPECT_TRUE(st) << (st ? "" : st.error());
      if (!st) continue;
      while (auto has = st->step()) {
        if (!*has) break;
        const sqlite::Row r = st->row();
        out.push_back(fmt::format("{} {}: {} / {}", e.sqlite, *r.get<std::string>(0), *r.get<std::string>(1),
                                  *r.get<std::string>(2)));
      }
    }
    return out;
  }

  // Integers of the fast range that the functions of our own leave to SQLite.
  static std::int64_t fallbacks() {
    auto st = conn_->prepare(fmt::format(
        "SELECT COUNT(*) FROM v WHERE typeof(x) = 'integer' AND x BETWEEN 31622400 AND {} AND ("
        "vyx_local_strftime('%Y-%m-%d', x) IS NULL OR vyx_local_period_start(x, 0) IS NULL"
        " OR vyx_local_period_start(x, 1) IS NULL OR vyx_local_period_start(x, 2) IS NULL)",
        kFastEnd));
    EXPECT_TRUE(st);
    auto has = st->step();
    EXPECT_TRUE(has && *has);
    return *st->row().get<std::int64_t>(0);
  }

  static sqlite::Connection* conn_;
};

sqlite::Connection* LocalTimeSql::conn_ = nullptr;

TEST_F(LocalTimeSql, SameTextsAsSqliteInEveryZone) {
  for (const char* zone :
       {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Asia/Kathmandu", "Australia/Lord_Howe",
        "America/Sao_Paulo", "America/Havana", "Asia/Tehran", "Pacific/Apia", "Pacific/Kiritimati",
        "Pacific/Chatham", "America/St_Johns", "Africa/Monrovia", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30"}) {
    SCOPED_TRACE(zone);
    FixedTz tz(zone);
    fill();
    EXPECT_EQ(mismatches(), std::vector<std::string>{});
    EXPECT_EQ(fallbacks(), 0);
  }
}

// The zone is read again when it changes between two runs of a statement on one connection,
// and within a run SQLite and the cache keep agreeing.
TEST_F(LocalTimeSql, PreparedStatementFollowsZoneChange) {
  auto st = conn_->prepare(
      "SELECT vyx_local_period_start(1711846800, 0), strftime('%s', date(1711846800, 'unixepoch', 'localtime'), "
      "'utc')");  // 2024-03-31 01:00 UTC
  ASSERT_TRUE(st);
  std::vector<std::string> seen;
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Pacific/Kiritimati", "Europe/Berlin"}) {
    FixedTz tz(zone);
    ASSERT_TRUE(st->step());
    const sqlite::Row r = st->row();
    EXPECT_EQ(*r.get<std::string>(0), *r.get<std::string>(1)) << zone;
    seen.push_back(*r.get<std::string>(0));
    st->reset();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1711839600", "1711771200", "1711792800", "1711839600"}));
}

// A walk over a library's files asks for the period starts of moments in a row, up or down
// the timeline, a few seconds to a few hours apart: every answer must be the one a single
// moment gets, across every clock change of the zone, for each kind of period.
TEST(LocalPeriodStartsInARow, EachIsTheSingleMomentsOwn) {
  struct Walk {
    std::int64_t step;
    const char* what;
    bool shuffled = false;  // the moments in another order (a walk in folder order, not in time order)
  };
  const std::vector<Walk> walks = {{1, "a second apart"},   {97, "a burst of photos"}, {-97, "newest first"},
                                   {899, "a bucket apart"}, {-3541, "hours apart"},    {86399, "a day apart"},
                                   {97, "a burst, out of order", true}, {3541, "hours apart, out of order", true}};
  for (const char* zone : {"Europe/Berlin", "America/Havana", "Australia/Lord_Howe", "Pacific/Apia", "Asia/Kolkata"}) {
    FixedTz tz(zone);
    // Some forty of the zone's clock changes, a quiet day, and the end of the computed range
    // (past it the answer is SQLite's, not the walk's).
    const std::vector<std::int64_t> changes = transitions();
    std::vector<std::int64_t> around;
    for (std::size_t k = 0; k < changes.size(); k += changes.size() / 40 + 1) around.push_back(changes[k]);
    around.push_back(1'700'000'000);
    around.push_back(2147385600);
    for (const LocalPeriod period : {LocalPeriod::Day, LocalPeriod::Month, LocalPeriod::Year}) {
      for (const Walk& w : walks) {
        LocalPeriodStarts starts(period);
        std::vector<std::string> wrong;
        for (const std::int64_t moment : around) {
          const std::int64_t from = moment - 200 * w.step;
          for (int i = 0; i < 400 && wrong.size() < 5; ++i) {
            const std::int64_t t = from + (w.shuffled ? i * 263 % 400 : i) * w.step;
            const auto alone = local_period_start(t, period);
            const auto walked = starts.of(t);
            if (walked != alone)
              wrong.push_back(fmt::format("{}: {} / {}", t, walked.value_or(-1), alone.value_or(-1)));
          }
        }
        EXPECT_EQ(wrong, std::vector<std::string>{})
            << zone << ", " << w.what << ", period " << static_cast<int>(period);
      }
    }
  }
}

TEST(LocalTimeFunctions, AnswerOnlyForPlainFormatsAndTimes) {
  FixedTz tz("Europe/Berlin");
  // 2024-03-31 00:30 UTC is 01:30 CET, the night the clocks go forward.
  EXPECT_EQ(local_strftime("%Y-%m-%d %% %d.%m.", 1711845000), "2024-03-31 % 31.03.");
  EXPECT_EQ(local_period_start(1711845000, LocalPeriod::Day), 1711839600);
  EXPECT_EQ(local_period_start(1711845000, LocalPeriod::Month), 1709247600);
  EXPECT_EQ(local_period_start(1711845000, LocalPeriod::Year), 1704063600);
  EXPECT_EQ(local_strftime("%H", 1711845000), std::nullopt);  // hours: left to SQLite
  EXPECT_EQ(local_strftime("%", 1711845000), std::nullopt);
  EXPECT_EQ(local_strftime("%Y", -1), std::nullopt);  // before 1970: left to SQLite
  EXPECT_EQ(local_period_start(2147385600 + 1, LocalPeriod::Day), std::nullopt);
}

}  // namespace
}  // namespace vyx::db::test
