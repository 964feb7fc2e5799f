/*
 * Checks how JSON becomes the smart album and person page records, and how smart albums and their
 * rules are written back. Most cases pass text through parse() into a JSON tree and then
 * json::read or read_smart_rules, while the duplicate key case uses json::read_text on the raw
 * text. Expected output and error messages are compared word for word, so a renamed field, a new
 * field order or another default shows up here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "t_config/person_page.hpp"
#include "t_config/smart_album.hpp"

namespace vyx::config {
namespace {

json::Value parse(const char* text) { return json::parse_value(text); }

TEST(SmartAlbum, MinimalDefinitionTakesDefaults) {
  // Only `id` and `name` are required. The dump writes the defaulted fields too, with null for an
  // absent cover and count.
  auto r = json::read<CustomSmartAlbumState>(parse(R"({"id":"s1","name":"Beach"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::dump(*r),
            R"({"id":"s1","name":"Beach","description":"","source":"rules","query":{"version":1,"match":"all","rules":[]},)"
            R"("sort":{"type":0,"order":1},"group":{"type":0},"coverFileId":null,"count":null,"createdAt":0,"updatedAt":0})");
}

// A nested record may be left out, but once given it must be complete: `sort` with a type alone
// fails on `order`. Records can also be read from arrays by position, and then the length has to
// match the number of fields.
TEST(SmartAlbum, ReadingFailures) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id":"s1"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"s","name":"n","sort":{"type":1}})", "missing field `order`"},
      {R"({"id":"s","name":"n","group":{}})", "missing field `type`"},
      {R"({"id":"s","name":"n","query":{"version":2.5}})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"id":"s","name":"n","query":{"version":"1"}})", "invalid type: string \"1\", expected i32"},
      {R"({"id":"s","name":"n","query":{"rules":[{"id":"r","field":"f","operator":"eq"}]}})", "missing field `value`"},
      {R"({"id":"s","name":"n","coverFileId":"7"})", "invalid type: string \"7\", expected i64"},
      {R"({"id":"s","name":"n","sort":[1]})", "invalid length 1, expected struct SmartAlbumSortState with 2 elements"},
      {R"({"id":"s","name":"n","group":[]})", "invalid length 0, expected struct SmartAlbumGroupState with 1 element"},
      {R"([])", "invalid length 0, expected struct CustomSmartAlbumState with 11 elements"},
      {R"({"id":"s","name":"n","query":{"rules":[["r","f"]]}})", "invalid length 2, expected struct SmartAlbumRuleState with 4 elements"},
  };
  for (const auto& c : cases) {
    auto r = json::read<CustomSmartAlbumState>(parse(c.text));
    // An accepted case ends the test here, because the next line needs an error to read; a wrong
    // message is only reported and the loop goes on.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The empty array form of the query record reads as its defaults.
  auto q = json::read<CustomSmartAlbumState>(parse(R"({"id":"s","name":"n","query":[]})"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->query.version, 1);
}

TEST(SmartAlbum, DuplicateFieldInFileText) {
  // Column 25 is the closing quote of the second `id` key, so the duplicate is refused at the key,
  // before its value "b" is read.
  auto r = json::read_text<CustomSmartAlbumState>(R"({"id":"a","name":"n","id":"b"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `id` at line 1 column 25");
}

TEST(SmartRules, ValuesRoundTripAndListRules) {
  auto rules = read_smart_rules(parse(
      R"([{"id":"1","field":"rating","operator":"gte","value":null},{"id":"2","field":"x","operator":"eq","value":{"b":1,"a":[2]}}])"));
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  // A null `value` counts as given; only a missing key is an error. Object keys inside a value
  // come back sorted, so b, a is dumped as a, b.
  EXPECT_TRUE((*rules)[0].value.is_null());
  EXPECT_EQ(json::dump(*rules),
            R"([{"id":"1","field":"rating","operator":"gte","value":null},{"id":"2","field":"x","operator":"eq","value":{"a":[2],"b":1}}])");
  auto empty = read_smart_rules(parse("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto object = read_smart_rules(parse(R"({"id":"1"})"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
  // One bad rule fails the whole list. The second rule lacks three fields, and the error names
  // `field`, the first of them.
  auto bad = read_smart_rules(parse(R"([{"id":"1","field":"f","operator":"o","value":1},{"id":"2"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `field`");
}

TEST(PersonPage, RequestReading) {
  // `refreshSummary` has three states: absent and null both leave the optional empty, while an
  // empty object sets it without a person id.
  auto r = json::read<PersonPageRequest>(parse(R"({"sort":1,"offset":0,"limit":50,"search":""})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->refresh_summary);
  auto n = json::read<PersonPageRequest>(parse(R"({"sort":1,"offset":0,"limit":50,"search":"","refreshSummary":null})"));
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->refresh_summary);
  auto e = json::read<PersonPageRequest>(parse(R"({"sort":1,"offset":0,"limit":50,"search":"","refreshSummary":{}})"));
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->refresh_summary);
  EXPECT_FALSE(e->refresh_summary->selected_person_id);
  // The array form fills the fields by position: sort 2, offset 10, limit 20, search "x", and the
  // nested [7] becomes a summary with person 7.
  auto a = json::read<PersonPageRequest>(parse(R"([2, 10, 20, "x", [7]])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->refresh_summary->selected_person_id, 7);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"sort":1,"offset":-1,"limit":50,"search":""})", "invalid value: integer `-1`, expected u64"},
      {R"({"sort":1,"offset":0,"limit":20.0,"search":""})", "invalid type: floating point `20.0`, expected u64"},
      {R"({"sort":1,"offset":0,"limit":20})", "missing field `search`"},
      {R"({"offset":0,"limit":20})", "missing field `sort`"},
      {R"([1,2,3])", "invalid length 3, expected struct PersonPageRequest with 5 elements"},
      {R"([1,2,3,"",null,6])", "invalid length 6, expected fewer elements in array"},
      {R"({"sort":1,"offset":0,"limit":20,"search":"","refreshSummary":[]})",
       "invalid length 0, expected struct PersonPageRefreshSummary with 1 element"},
      {R"(null)", "invalid type: null, expected struct PersonPageRequest"},
  };
  // Too few elements and too many give different messages. A negative offset is an invalid value,
  // while 20.0 is an invalid type although it is a whole number.
  for (const auto& c : cases) {
    auto got = json::read<PersonPageRequest>(parse(c.text));
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vyx::config
