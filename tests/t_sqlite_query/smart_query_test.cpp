// Smart-album queries on the fixture library: which files each rule field and operator selects,
// how rules combine, and the smart forms of the page, id, count, position and timeline bodies.
#include <gtest/gtest.h>

#include <optional>

#include "fixture.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::db::test {
namespace {

using json::Value;
using Names = std::vector<std::string>;

// Runs smart-album rules against the fixture library and compares the names of the files they
// select. The helpers build a query from rules, run it for its file ids and turn the ids back into
// names; the later tests call the page, count, position and timeline functions directly. This list
// is what a rule that excludes nothing returns. Names are compared in order, so an expected list
// for the helper's sort must keep the order used here.
const Names kSmartVisible = {"a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"};

// Filters kSmartVisible and so keeps its order, which the comparisons need. A name that is not in
// that list is ignored, so a misspelt exclusion shows up as one file too many in the expected
// list.
Names all_but(const Names& excluded) {
  Names out;
  for (const std::string& n : kSmartVisible)
    if (std::find(excluded.begin(), excluded.end(), n) == excluded.end()) out.push_back(n);
  return out;
}

SmartQueryParams smart(std::vector<config::SmartRule> rules, std::string match = "all") {
  SmartQueryParams p;
  // Sort 9 returns the files in the order of kSmartVisible; with another sort the expected lists
  // would have to be reordered. Tests that need a different order set it on the returned record.
  p.sort_type = 9;
  p.match = std::move(match);
  p.rules = std::move(rules);
  return p;
}

config::SmartRule rule(std::string field, std::string op, Value value) {
  return config::SmartRule{"r", std::move(field), std::move(op), std::move(value)};
}

// GoogleTest builds a new fixture object for each test, so each one works on its own library.
class SmartQueries : public ::testing::Test {
 protected:
  FixtureLibrary lib;

  // A failed query is recorded with its error text and then reads as an empty list, so the caller
  // carries on with its remaining cases. An expected empty list cannot hide a failure, because the
  // check on the result has already reported it.
  Names ids(const SmartQueryParams& p, const Clock& clock) {
    auto r = get_smart_query_file_ids(p, clock);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? lib.names(*r) : Names{};
  }
};

TEST_F(SmartQueries, EachFieldAndOperatorSelectsItsFiles) {
  const std::int64_t photos_album = 1;
  struct Case {
    config::SmartRule rule;
    Names expected;
    // Only the calendar period cases set this, since their result depends on the day the query
    // runs. On the fixture's clock, in March 2025, "this_year" selects nothing.
    std::optional<std::int64_t> now = std::nullopt;  // seconds; the fixture's clock otherwise
  };
  // Blank text matches every name, so its negation matches none, though just one name contains a
  // space. An extension list drops what it cannot use: ".JPG", "png", 7 and "" leave jpg and png.
  // Camera and location values are split at "|", and an empty part sets no condition: "|A7" asks
  // for the model alone, "DE||Berlin" skips the middle part. A favorite value that cannot be read
  // selects the favorites. i.jpg has no date taken, so even the longest "in_last" leaves it out.
  const std::vector<Case> cases = {
      {rule("folder_name", "contains", "PHOTOS"), {"a.jpg", "x-y.jpg", "i.jpg", "j.jpg"}},
      {rule("folder_name", "has", "0%_"), {"50%_off sale.png"}},  // % and _ match literally
      {rule("folder_name", "not_has", "trip"), all_but({"c.mp4", "d.CR3", "e.heic"})},
      {rule("name", "contains", "  "), kSmartVisible},
      {rule("name", "not_contains", " "), {}},
      {rule("name", "contains", "50%_off"), {"50%_off sale.png"}},
      {rule("name", "not_contains", "JPG"), {"c.mp4", "d.CR3", "e.heic", "50%_off sale.png"}},
      {rule("file_type", "eq", 1), {"a.jpg", "x-y.jpg", "b.jpg", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {rule("file_type", "is", "6"), {"c.mp4", "d.CR3"}},
      {rule("file_type", "not_in", 1), {"c.mp4", "d.CR3"}},
      {rule("file_type", "eq", 7), kSmartVisible},
      {rule("file_type", "neq", 7), {}},
      {rule("media_subtype", "is", "motion_photo"), {"e.heic"}},
      {rule("media_subtype", "neq", "live_photo"), all_but({"e.heic"})},
      {rule("media_subtype", "neq", "raw_jpeg_pair"), kSmartVisible},
      {rule("extension", "is", Value::array({".JPG", "png", 7, ""})),
       {"a.jpg", "x-y.jpg", "b.jpg", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {rule("extension", "neq", "..mp4"), all_but({"c.mp4"})},
      {rule("favorite", "is", "maybe"), {"a.jpg"}},
      {rule("favorite", "neq", "true"), all_but({"a.jpg"})},
      {rule("favorite", "contains", false), {"a.jpg"}},
      {rule("has_gps", "eq", true), {"a.jpg", "x-y.jpg", "b.jpg", "d.CR3"}},
      {rule("has_gps", "is", "no"), {"c.mp4", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {rule("rating", "between", Value{{"min", 3}, {"end", 5}}), {"a.jpg", "b.jpg", "d.CR3"}},
      {rule("rating", "eq", "4"), {"d.CR3"}},
      {rule("rating", "gte", 4), {"a.jpg", "d.CR3"}},
      {rule("rating", "lt", 4), all_but({"a.jpg", "d.CR3"})},
      {rule("rating", "lte", 3), all_but({"a.jpg", "d.CR3"})},
      {rule("rating", "gt", 4), {"a.jpg"}},
      {rule("rating", "is_not", 0), {"a.jpg", "b.jpg", "d.CR3"}},
      {rule("rating", "empty", nullptr), {"x-y.jpg", "c.mp4", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {rule("rating", "not_empty", nullptr), {"a.jpg", "b.jpg", "d.CR3"}},
      {rule("culling", "eq", 2), {"b.jpg"}},
      {rule("size", "between", Value{{"min", 100}, {"max", 200}}), {"a.jpg", "x-y.jpg", "b.jpg"}},
      {rule("size", "gt", 999), {"c.mp4", "d.CR3", "e.heic"}},  // e.heic with its video: 1000
      {rule("width", "gte", 4000), {"a.jpg", "d.CR3"}},
      {rule("height", "eq", 1080), {"c.mp4"}},
      {rule("duration", "not_empty", nullptr), {"c.mp4"}},
      // "is not" keeps the files that have no value: photos have no duration.
      {rule("duration", "neq", 30), all_but({"c.mp4"})},
      {rule("duration", "is_not", 31), kSmartVisible},
      {rule("orientation", "is", "landscape"), {"a.jpg", "x-y.jpg", "c.mp4", "d.CR3"}},
      {rule("orientation", "eq", "portrait"), {"b.jpg"}},
      {rule("orientation", "is", "square"), {"e.heic", "50%_off sale.png"}},
      {rule("date_taken", "between", Value{{"start", local_time(2024, 3, 1)}, {"end", local_time(2024, 3, 1, 18)}}),
       {"a.jpg"}},  // the end is exclusive
      {rule("date_taken", "before", Value{{"value", local_time(2023, 1, 1)}}), {"j.jpg"}},
      {rule("date_taken", "after", Value{{"value", std::to_string(local_time(2024, 3, 2))}}),
       {"x-y.jpg", "50%_off sale.png"}},
      {rule("date_taken", "in_last", Value{{"amount", 2}, {"unit", "years"}}),
       {"a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png"}},
      // 365 days before 1 March 2025 12:00 is 1 March 2024 12:00: a.jpg (10:00) is older.
      {rule("date_taken", "older_than", Value{{"amount", 1}, {"unit", "year"}}),
       {"a.jpg", "c.mp4", "d.CR3", "e.heic", "j.jpg"}},
      {rule("date_taken", "in_last", Value{{"amount", INT64_MAX}, {"unit", "years"}}), all_but({"i.jpg"})},
      {rule("date_created", "lt", Value{{"value", local_time(2024, 5, 3)}}), {"a.jpg", "x-y.jpg", "j.jpg"}},
      {rule("date_modified", "gt", Value{{"value", local_time(2024, 6, 5, 12)}}), {"e.heic", "50%_off sale.png"}},
      {rule("date_taken", "is", "this_year"), {}},
      {rule("date_taken", "is", "this_year"),
       {"a.jpg", "x-y.jpg", "b.jpg", "50%_off sale.png"},
       local_time(2024, 12, 31, 23, 59)},
      {rule("date_taken", "eq", "this_month"), {"a.jpg", "b.jpg"}, local_time(2024, 3, 1, 20)},
      {rule("date_taken", "is", "this_week"),
       {"a.jpg", "x-y.jpg", "b.jpg", "50%_off sale.png"},
       local_time(2024, 3, 3, 23)},  // a Sunday: the week began on Monday 26 February
      {rule("date_taken", "is", "this_week"), {}, local_time(2024, 3, 4, 1)},
      {rule("tag", "has", 1), {"a.jpg", "d.CR3"}},
      {rule("tag", "eq", "3"), {"b.jpg"}},
      {rule("tag", "not_has", 1), all_but({"a.jpg", "d.CR3"})},
      {rule("tag", "empty", nullptr), all_but({"a.jpg", "b.jpg", "d.CR3"})},
      {rule("tag", "not_empty", nullptr), {"a.jpg", "b.jpg", "d.CR3"}},
      {rule("person", "is", 1), {"a.jpg", "b.jpg"}},
      {rule("person", "neq", 1), all_but({"a.jpg", "b.jpg"})},
      {rule("person", "not_empty", nullptr), {"a.jpg", "b.jpg", "d.CR3"}},
      {rule("person", "empty", nullptr), all_but({"a.jpg", "b.jpg", "d.CR3"})},
      {rule("album", "eq", photos_album), all_but({"i.jpg", "j.jpg"})},
      {rule("album", "is_not", photos_album), {"i.jpg", "j.jpg"}},
      {rule("collection", "is", 1), {"a.jpg", "c.mp4", "50%_off sale.png"}},
      {rule("collection", "neq", 1), all_but({"a.jpg", "c.mp4", "50%_off sale.png"})},
      {rule("camera", "is", "Canon|"), {"a.jpg", "b.jpg", "j.jpg"}},
      {rule("camera", "eq", "CANON|EOS R5"), {"a.jpg", "b.jpg"}},
      {rule("camera", "is", "|A7"), {"d.CR3"}},
      // Files without a make count as "not Canon".
      {rule("camera", "neq", "Canon"), all_but({"a.jpg", "b.jpg", "j.jpg"})},
      {rule("lens", "has", "sony"), {"d.CR3"}},
      {rule("location", "is", "DE|Bavaria"), {"b.jpg"}},
      {rule("location", "is", "DE||Berlin"), {"a.jpg"}},
      {rule("location", "neq", "US||Boston"), kSmartVisible},
      {rule("location", "not_has", "DE"), all_but({"a.jpg", "b.jpg"})},
  };
  for (const Case& c : cases) {
    // The case gives seconds and the clock takes milliseconds. Each case has its own clock, so
    // neighbours can sit on both sides of a boundary: on Sunday 3 March 2024 at 23:00 "this_week"
    // finds four files, and two hours later, on Monday, none.
    FakeClock clock(c.now ? UnixMillis{*c.now * 1000} : lib.clock.now_unix());
    EXPECT_EQ(ids(smart({c.rule}), clock), c.expected)
        << c.rule.field << " " << c.rule.op << " " << c.rule.value.dump();
  }
}

TEST_F(SmartQueries, RulesCombineAndTheRecordsFiltersApply) {
  // No file can have both ratings, so the two rules give two files when joined with OR and nothing
  // when joined with AND. The result alone shows which join was used.
  const auto five = rule("rating", "eq", 5);
  const auto four = rule("rating", "eq", 4);
  EXPECT_EQ(ids(smart({five, four}, "any"), lib.clock), (Names{"a.jpg", "d.CR3"}));
  EXPECT_EQ(ids(smart({five, four}, "ANY"), lib.clock), Names{});  // exact comparison: AND
  EXPECT_EQ(ids(smart({five, four}, ""), lib.clock), Names{});

  // Unrated files count as 0, so this rule lets every visible file through and the record's own
  // filter decides the result. The record is built anew before each filter, or the previous one
  // would still apply.
  auto p = smart({rule("rating", "gte", 0)});
  p.favorites_only = true;
  EXPECT_EQ(ids(p, lib.clock), Names{"a.jpg"});
  p = smart({rule("rating", "gte", 0)});
  p.file_type = 4;
  EXPECT_EQ(ids(p, lib.clock), Names{"d.CR3"});
  p = smart({rule("rating", "gte", 0)});
  p.gps_min_lat = -90;
  p.gps_max_lat = 90;
  // A minimum longitude above the maximum means a box across the 180th meridian: from 170 east up
  // to 180 and on to 170 west. The latitudes span the whole globe and exclude nothing, so
  // longitude alone separates x-y.jpg from the other files with a position.
  p.gps_min_lon = 170;
  p.gps_max_lon = -170;
  EXPECT_EQ(ids(p, lib.clock), Names{"x-y.jpg"});
}

TEST_F(SmartQueries, PageCountPositionAndTimeLine) {
  auto p = smart({rule("file_type", "eq", 1)});
  p.sort_type = 0;
  p.sort_order = 1;
  // Newest date taken first, with the undated i.jpg at the end. The pages, the position and the
  // timeline below are all counted against this order.
  const Names images = {"50%_off sale.png", "x-y.jpg", "b.jpg", "a.jpg", "e.heic", "j.jpg", "i.jpg"};
  // Offset 1 skips "50%_off sale.png" and the limit of 3 takes the next three names.
  auto page = get_smart_query_files(p, 1, 3, lib.clock);
  ASSERT_TRUE(page) << page.error();
  Names got;
  for (const AFile& f : *page) got.push_back(f.name);
  EXPECT_EQ(got, (Names{"x-y.jpg", "b.jpg", "a.jpg"}));

  // Unlike the plain page, a limit of 0 is an empty page and a negative one reads to the end.
  auto zero = get_smart_query_files(p, 0, 0, lib.clock);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
  auto rest = get_smart_query_files(p, 5, -1, lib.clock);
  ASSERT_TRUE(rest);
  // Seven images less the five skipped leave j.jpg and i.jpg.
  EXPECT_EQ(rest->size(), 2u);

  auto count = get_smart_query_count_and_sum(p, lib.clock);
  ASSERT_TRUE(count) << count.error();
  // Seven files but eight sizes, in the order of `images`: e.heic counts 300 for itself and 700
  // for its video. The sum is 1530.
  EXPECT_EQ(*count, (CountAndSum{7, 50 + 150 + 200 + 100 + 300 + 700 + 20 + 10}));

  auto pos = get_smart_query_file_position(p, lib.id("a.jpg"), lib.clock);
  ASSERT_TRUE(pos) << pos.error();
  // Positions count from 0, so three files come before a.jpg.
  EXPECT_EQ(*pos, 3);
  auto out = get_smart_query_file_position(p, lib.id("c.mp4"), lib.clock);
  ASSERT_TRUE(out);
  // A file that exists but is not selected by the rules is a success without a position, not an
  // error.
  EXPECT_EQ(*out, std::nullopt);

  auto line = get_smart_query_time_line(p, lib.clock);
  ASSERT_TRUE(line) << line.error();
  // One entry for each day that has files. The undated i.jpg is in the count above but gets no
  // entry here.
  ASSERT_EQ(line->size(), 4u);  // 2 Mar, 1 Mar 2024, 16 Jul 2023, 31 Dec 2022
  // An entry's position is the index of its first file: two files of 2 March come before those of
  // 1 March.
  EXPECT_EQ((*line)[1].position, 2);
}

// Each function puts its own prefix before the same rule error, so the texts are compared whole.
// The functions are called directly because the fixture's helper treats a failure as a test
// failure.
TEST_F(SmartQueries, FailuresCarryTheCommandMessage) {
  const auto bad = smart({rule("colour", "is", "red")});
  auto page = get_smart_query_files(bad, 0, 10, lib.clock);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Error while getting smart query files: Unsupported smart rule field: colour");
  auto none = get_smart_query_count_and_sum(smart({}), lib.clock);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Error while getting smart query files count: Smart query requires at least one rule");
  auto ids = get_smart_query_file_ids(bad, lib.clock);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "Error while getting smart query file ids: Unsupported smart rule field: colour");
  auto pos = get_smart_query_file_position(bad, 1, lib.clock);
  ASSERT_FALSE(pos);
  EXPECT_EQ(pos.error(), "Error while getting smart query file position: Unsupported smart rule field: colour");
  SmartQueryParams bad_by_date = bad;
  // The timeline reads the rules only when the sort has a date. Without this change the bad rule
  // would go unnoticed and the answer would be an empty timeline.
  bad_by_date.sort_type = 0;
  auto line = get_smart_query_time_line(bad_by_date, lib.clock);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "Error while getting smart query timeline: Unsupported smart rule field: colour");

  // A timeline for a sort without a date answers empty before the rules are read.
  SmartQueryParams by_name = smart({});
  // The record has no rules, which is an error in the other functions; success here shows that the
  // sort is looked at first.
  by_name.sort_type = 3;
  auto empty = get_smart_query_time_line(by_name, lib.clock);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vyx::db::test
