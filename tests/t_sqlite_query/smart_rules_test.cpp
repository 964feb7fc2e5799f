// Smart rules that cannot be read, the value readers, and the clock- and time-zone-dependent
// bounds (relative dates, calendar periods). Which files each rule selects is pinned on the
// fixture library in smart_query_test.cpp.
#include "t_sqlite/query/smart_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fixture.hpp"
#include "t_sqlite/query/local_dates.hpp"

namespace vyx::db {
namespace {

using json::Value;

// Checks the step from a smart rule to an SQL condition without running any query. The tests build
// a rule, pass it to build_rule_condition with a parameter list, and look at the error text or at
// the values bound to the list. Dates are computed from a fake clock and, where calendar days
// matter, under a fixed time zone, so the expected seconds do not depend on the machine or the
// day. The small value readers are also tested on their own.
config::SmartRule rule(std::string field, std::string op, Value value) {
  return config::SmartRule{"r", std::move(field), std::move(op), std::move(value)};
}

// Leaves everything but the rules at its default, which is enough for tests that fail while the
// rules are being read.
SmartQueryParams with_rules(std::vector<config::SmartRule> rules) {
  SmartQueryParams p;
  p.rules = std::move(rules);
  return p;
}

using test::FixedTz;

TEST(SmartRules, FailureTexts) {
  struct Case {
    std::string field, op;
    Value value;
    std::string message;
  };
  // Field names, operators and period names must match exactly: "Name" and " this_week" are
  // refused. Whole floats such as 4.0 are not taken as integers. A null "min" is not replaced by
  // the "start" beside it, so that range lacks its lower bound. A bad operator is reported even
  // when the text is blank, as in the folder_name case, which shares its message with name. Date
  // comparisons want an object with "value", not a bare number.
  const std::vector<Case> cases = {
      {"colour", "is", "red", "Unsupported smart rule field: colour"},
      {"Name", "contains", "x", "Unsupported smart rule field: Name"},
      {"name", "contains", 5, "Name value required"},
      {"name", "starts_with", "x", "Unsupported name operator: starts_with"},
      {"folder_name", "equals", "  ", "Unsupported name operator: equals"},
      {"file_type", "eq", "images", "File type value required"},
      {"media_subtype", "is", nullptr, "Media subtype value required"},
      {"media_subtype", "is", "panorama", "Unsupported media subtype: panorama"},
      {"media_subtype", "has", "live_photo", "Unsupported media subtype operator: has"},
      {"extension", "is", Value::array({"", 7, "..."}), "Extension value required"},
      {"extension", "is", "...", "Extension value required"},
      {"rating", "eq", 4.0, "Numeric value required"},
      {"rating", "eq", true, "Numeric value required"},
      {"rating", "about", 4, "Unsupported numeric operator: about"},
      {"rating", "between", Value{{"min", nullptr}, {"start", 2}, {"max", 5}}, "Range start value required"},
      {"rating", "between", Value{{"min", 1}}, "Range end value required"},
      {"size", "between", 7, "Range start value required"},
      {"date_taken", "is", 5, "Date period value required"},
      {"date_taken", "is", "today", "Unsupported date period: today"},
      {"date_taken", "is", " this_week", "Unsupported date period:  this_week"},
      {"date_taken", "before", 100, "Date value required"},
      {"date_taken", "after", Value{{"value", "x"}}, "Date value required"},
      {"date_taken", "between", Value{{"end", 5}}, "Date start value required"},
      {"date_taken", "between", Value{{"start", 5}}, "Date end value required"},
      {"date_taken", "in_last", Value{{"amount", 0}}, "Relative date amount required"},
      {"date_taken", "in_last", Value{{"amount", -3}}, "Relative date amount required"},
      {"date_taken", "older_than", Value{{"amount", 2}, {"unit", "weeks"}}, "Unsupported relative date unit: weeks"},
      {"date_modified", "during", "this_week", "Unsupported date operator: during"},
      {"orientation", "neq", "landscape", "Unsupported orientation operator: neq"},
      {"orientation", "is", nullptr, "Orientation value required"},
      {"orientation", "is", "round", "Unsupported orientation value: round"},
      {"tag", "has", "x", "Tag id required"},
      {"tag", "in", 3, "Unsupported tag operator: in"},
      {"person", "is", nullptr, "Person id required"},
      {"person", "in", 3, "Unsupported person operator: in"},
      {"album", "is", 1.5, "Album id required"},
      {"album", "in", 4, "Unsupported album operator: in"},
      {"collection", "eq", Value::object(), "Collection id required"},
      {"collection", "has", 4, "Unsupported collection operator: has"},
      {"camera", "is", "|", "camera id required"},
      {"lens", "is", 3, "lens id required"},
      {"location", "is", "", "location id required"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty list, so nothing bound by an earlier case carries over.
    std::vector<sqlite::Value> params;
    auto r = build_rule_condition(rule(c.field, c.op, c.value), params);
    ASSERT_FALSE(r) << c.field << " " << c.op << " " << c.value.dump();
    EXPECT_EQ(r.error(), c.message) << c.field << " " << c.op << " " << c.value.dump();
  }
}

TEST(SmartRules, QueryFailsOnNoRulesAndOnItsFirstBadRule) {
  auto none = build_smart_query(SmartQueryParams{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Smart query requires at least one rule");

  // The first rule is valid and the other two are not. The error must be the second rule's, which
  // shows that rules are read in order and reading stops at the first failure.
  auto second = build_smart_query(
      with_rules({rule("rating", "gte", 3), rule("name", "contains", 5), rule("colour", "is", "red")}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Name value required");
}

TEST(SmartRules, ValueReaders) {
  EXPECT_EQ(rule_value_i64(Value(4)), 4);
  // Text is trimmed before it is read as a number, and one leading sign is allowed, plus or minus.
  EXPECT_EQ(rule_value_i64(Value(" -12 ")), -12);
  EXPECT_EQ(rule_value_i64(Value("+7")), 7);
  EXPECT_EQ(rule_value_i64(Value("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(rule_value_i64(Value("9223372036854775807")), INT64_MAX);
  // One past the largest i64 gives no value instead of wrapping or clamping; the next line checks
  // the same number as unsigned JSON.
  EXPECT_EQ(rule_value_i64(Value("9223372036854775808")), std::nullopt);
  EXPECT_EQ(rule_value_i64(Value(std::uint64_t{9223372036854775808ull})), std::nullopt);
  EXPECT_EQ(rule_value_i64(Value("4.0")), std::nullopt);
  // After an accepted plus sign a second sign must still be refused.
  EXPECT_EQ(rule_value_i64(Value("+-4")), std::nullopt);
  EXPECT_EQ(rule_value_i64(Value("-")), std::nullopt);
  EXPECT_EQ(rule_value_i64(Value(3.0)), std::nullopt);
  EXPECT_EQ(rule_value_i64(Value(true)), std::nullopt);

  EXPECT_EQ(rule_value_field_i64(Value{{"amount", "3"}}, "amount"), 3);
  // A value that is not an object has no fields, so the lookup yields nothing.
  EXPECT_EQ(rule_value_field_i64(Value(3), "amount"), std::nullopt);

  EXPECT_EQ(rule_value_string(Value("  x y ")), "x y");
  // Blank text counts as missing, so callers need not tell it apart from a value of the wrong
  // type.
  EXPECT_EQ(rule_value_string(Value(" \t")), std::nullopt);
  EXPECT_EQ(rule_value_string(Value(5)), std::nullopt);

  EXPECT_EQ(parse_rule_bool(Value(false)), false);
  // Words are trimmed and compared without regard to case.
  EXPECT_EQ(parse_rule_bool(Value(" YES ")), true);
  EXPECT_EQ(parse_rule_bool(Value("0")), false);
  EXPECT_EQ(parse_rule_bool(Value("No")), false);
  EXPECT_EQ(parse_rule_bool(Value("maybe")), std::nullopt);
  // The text "0" is read as a boolean, but a JSON number is not.
  EXPECT_EQ(parse_rule_bool(Value(1)), std::nullopt);
}

TEST(SmartRules, BoundValuesOfNameExtensionAndFacetRules) {
  // All four calls share one list. Each appends its values behind the earlier ones, so the order
  // of the calls is the order of the expected values.
  std::vector<sqlite::Value> params;
  ASSERT_TRUE(build_rule_condition(rule("name", "contains", "50%_off"), params));
  ASSERT_TRUE(build_rule_condition(rule("extension", "is", Value::array({".JPG", "png", 7, ""})), params));
  ASSERT_TRUE(build_rule_condition(rule("location", "neq", "US||Boston"), params));
  ASSERT_TRUE(build_rule_condition(rule("rating", "eq", "4"), params));
  // In the name, % and _ are escaped so that LIKE takes them literally. Extensions are put in
  // lower case and get exactly one dot; the 7 and the empty entry bind nothing. The empty middle
  // part of "US||Boston" binds nothing either, which leaves two values. The rating text "4" is
  // bound as an integer.
  const std::vector<sqlite::Value> expected = {std::string("%50\\%\\_off%"), std::string("%.jpg"),
                                               std::string("%.png"),         std::string("US"),
                                               std::string("Boston"),        std::int64_t{4}};
  EXPECT_EQ(params, expected);
}

TEST(SmartRules, RelativeDatesCountFromTheInjectedClockAndClampAtTheEpoch) {
  // The extra 500 milliseconds must be dropped: the results below are whole seconds counted from
  // 1700000000.
  FakeClock clock(UnixMillis{1'700'000'000'500});
  const std::int64_t now = 1'700'000'000;
  // A month is a flat 30 days and a year 365, whatever the calendar says: two months back is
  // 5184000 seconds, giving 1694816000.
  EXPECT_EQ(relative_date_start(Value{{"amount", 2}, {"unit", "months"}}, clock), now - 60 * 86400);
  // Without a unit the amount is in days, and a unit that is not text, as in the next line, is
  // treated the same way.
  EXPECT_EQ(relative_date_start(Value{{"amount", 3}}, clock), now - 3 * 86400);
  EXPECT_EQ(relative_date_start(Value{{"amount", 3}, {"unit", 5}}, clock), now - 3 * 86400);
  EXPECT_EQ(relative_date_start(Value{{"amount", 1}, {"unit", "year"}}, clock), now - 365 * 86400);
  // Amounts that reach before 1970, or would overflow 64 bits, start at the epoch.
  EXPECT_EQ(relative_date_start(Value{{"amount", 60}, {"unit", "years"}}, clock), 0);
  // The multiplication would overflow long before the subtraction, so the clamp has to cover both.
  EXPECT_EQ(relative_date_start(Value{{"amount", INT64_MAX}, {"unit", "years"}}, clock), 0);
  // A unit given as text must match exactly; it does not fall back to days.
  auto bad_unit = relative_date_start(Value{{"amount", 1}, {"unit", "Days"}}, clock);
  ASSERT_FALSE(bad_unit);
  EXPECT_EQ(bad_unit.error(), "Unsupported relative date unit: Days");
}

// Start and end of a calendar period for a clock at `now`, in Berlin time.
std::pair<std::int64_t, std::int64_t> period(const char* name, std::int64_t now) {
  // Only the moment is set here. The zone comes from the FixedTz of the calling test, which must
  // be alive during the call.
  FakeClock clock(UnixMillis{now * 1000});
  std::vector<sqlite::Value> params;
  auto r = build_rule_condition(rule("date_modified", "is", name), params, clock);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  EXPECT_EQ(params.size(), 2u);
  // The check above does not stop the function, so this keeps the reads below inside the list. The
  // caller then compares against a pair of zeros.
  if (params.size() != 2) return {};
  return {std::get<std::int64_t>(params[0]), std::get<std::int64_t>(params[1])};
}

TEST(SmartRules, CalendarPeriodsUseLocalMidnights) {
  FixedTz tz("Europe/Berlin");
  // Monday 2024-03-04 10:00 in Berlin (UTC+1): the week starts today at local midnight.
  const std::int64_t monday_10h = 1709542800;
  const std::int64_t monday_0h = 1709506800;  // 2024-03-03T23:00:00Z
  // A period ends at the midnight after the clock's own day, not at the end of the week. On a
  // Monday it is therefore a single day.
  EXPECT_EQ(period("this_week", monday_10h), (std::pair{monday_0h, monday_0h + 86400}));
  // Sunday 2024-03-10 23:30 local: the week began six days earlier.
  const std::int64_t sunday_late = 1710109800;
  EXPECT_EQ(period("this_week", sunday_late), (std::pair{monday_0h, monday_0h + 7 * 86400}));
  // 1 January: the year is exactly today.
  const std::int64_t jan1_noon = 1704106800;  // 2024-01-01T11:00:00Z
  const std::int64_t jan1_0h = 1704063600;    // 2023-12-31T23:00:00Z
  EXPECT_EQ(period("this_year", jan1_noon), (std::pair{jan1_0h, jan1_0h + 86400}));
  // A month across the change to summer time (31 March 2024) is an hour short.
  const std::int64_t apr2 = 1712052000;  // 2024-04-02T10:00:00Z
  // On 2 April the month so far is two days: from 1 April 00:00 to 3 April 00:00, which is 172800
  // seconds. Both midnights are at UTC+2.
  const auto [m_from, m_to] = period("this_month", apr2);
  EXPECT_EQ(m_from, 1711922400);  // 2024-03-31T22:00:00Z = 1 April 00:00 CEST
  EXPECT_EQ(m_to, 1712095200);    // 3 April 00:00 CEST
}

TEST(SmartRules, MissingAndRepeatedMidnights) {
  {
    // Brazil began summer time at 00:00 on 4 November 2018: that midnight never happened.
    FixedTz tz("America/Sao_Paulo");
    // A skipped midnight gives no value rather than a nearby moment, so callers must handle its
    // absence.
    EXPECT_EQ(local_midnight(LocalDate{2018, 11, 4}), std::nullopt);
    // On Saturday 3 November every period ends at that missing midnight.
    FakeClock clock(UnixMillis{1541257200'000});  // 2018-11-03 12:00 local
    std::vector<sqlite::Value> params;
    // The week's start, Monday 29 October, exists, so only the end can fail. The rule is refused
    // as a whole instead of running with a shifted bound.
    auto r = build_rule_condition(rule("date_taken", "eq", "this_week"), params, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid local date period end");
  }
  {
    // Cuba ended summer time at 01:00 → 00:00 on 6 November 2022: midnight occurs twice.
    FixedTz tz("America/Havana");
    auto m = local_midnight(LocalDate{2022, 11, 6});
    ASSERT_TRUE(m);
    // The second midnight comes an hour later, at 1667710800. Taking the earlier one keeps the
    // repeated hour inside 6 November when this is the start of a period.
    EXPECT_EQ(*m, 1667707200);  // 2022-11-06T04:00:00Z, the earlier (summer-time) midnight
  }
}

}  // namespace
}  // namespace vyx::db
