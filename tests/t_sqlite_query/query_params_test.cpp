// Reading the query parameter records from command arguments: defaults, the array form and the
// refusals the interface sees.
#include "t_sqlite/query/query_params.hpp"

#include <gtest/gtest.h>

#include "t_sqlite/query/smart_rules.hpp"

namespace vyx::db {
namespace {

using json::Value;

// Pins how JSON becomes the two query parameter records: what may be absent, which values are
// refused and with what text. The object tests of QueryParams start from the 18 keys built here,
// which are enough for the reader, and change one thing at a time, so a refusal points at that
// change. The SmartQueryParams test also passes a record on to build_smart_query, because an empty
// rule list gets through the reader and fails only there.
Value required_keys() {
  return json::parse_value(R"({"searchFileName": "", "searchFileType": 0, "sortType": 0, "sortOrder": 1,
    "searchAllSubfolders": "", "searchFolder": "", "startDate": 0, "endDate": 0, "calendarSort": 0,
    "make": "", "model": "", "lensMake": "", "lensModel": "", "locationAdmin1": "", "locationName": "",
    "isFavorite": false, "rating": -1, "tagId": 0})");
}

TEST(QueryParamsRecord, RequiredKeysAloneTakeTheDefaults) {
  auto p = json::read<QueryParams>(required_keys());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->random_seed, 0);
  EXPECT_EQ(p->folder_sort, 0);
  EXPECT_EQ(p->category_sort, 0);
  EXPECT_EQ(p->culling_flag, -1);
  EXPECT_EQ(p->person_id, 0);
  EXPECT_EQ(p->group_by, 0);
  // No gps key was given, so the four bounds stay unset.
  EXPECT_FALSE(p->gps_min_lat || p->gps_max_lat || p->gps_min_lon || p->gps_max_lon);
  EXPECT_EQ(p->sort_order, 1);
}

TEST(QueryParamsRecord, ValuesAndRefusals) {
  struct Case {
    const char* key;
    Value value;
    std::string error;  // empty: accepted
  };
  // Numbers are not converted to fit: 2.0 is refused for an integer field although it is whole,
  // and 9223372036854775808 is one past the largest i64. An integer 12 does pass for a coordinate.
  // Null is accepted for an optional bound but not for text, and an unknown key does no harm.
  const std::vector<Case> cases = {
      {"gpsMinLat", nullptr, ""},
      {"gpsMinLat", 12, ""},
      {"cullingFlag", 0, ""},
      {"unknownKey", "anything", ""},
      {"rating", 2.0, "invalid type: floating point"},
      {"rating", "2", "invalid type: string \"2\", expected i64"},
      {"rating", std::uint64_t{9223372036854775808ull}, "expected i64"},
      {"searchFileName", nullptr, "invalid type: null, expected a string"},
      {"isFavorite", 1, "invalid type: integer `1`, expected a boolean"},
      {"groupBy", Value::array(), "invalid type: sequence, expected i64"},
  };
  for (const Case& c : cases) {
    Value v = required_keys();
    // Replaces a required key or adds an optional one. The rest of the object stays valid, so the
    // outcome depends on this value alone.
    v[c.key] = c.value;
    auto p = json::read<QueryParams>(v);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.key << ": " << p.error();
    } else {
      ASSERT_FALSE(p) << c.key;
      EXPECT_NE(p.error().find(c.error), std::string::npos) << c.key << ": " << p.error();
    }
  }
  Value missing = required_keys();
  missing.erase("tagId");
  auto m = json::read<QueryParams>(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "missing field `tagId`");

  auto not_object = json::read<QueryParams>(Value("x"));
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().find("expected struct QueryParams"), std::string::npos) << not_object.error();
}

TEST(QueryParamsRecord, TextWithARepeatedKeyFails) {
  std::string text = required_keys().dump();
  // Index 1 is just behind the opening brace, so the text holds `rating` twice, first 3 and then
  // -1. The repeat has to be made in the text, since assigning to a key of a parsed value replaces
  // the entry.
  text.insert(1, R"("rating": 3, )");
  auto p = json::read_text<QueryParams>(text);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind("duplicate field `rating`", 0), 0u) << p.error();
}

TEST(QueryParamsRecord, ArrayForm) {
  // The 28 values in table order; the trailing defaulted ones may be left off.
  Value all = Value::array({"x", 2,  3,        1,  7,    "/a", "", 5, 9, 3,   1,   2,   "Canon", "R5",
                            "",  "", "Berlin", "", true, 4,    1,  6, 8, 1.5, 2.5, 3.5, 4.5,     9});
  // Values are matched by position: the fifth, 7, lands in random_seed, a field that has a default
  // and is not among the required keys. Reordering the fields would change what an array means.
  auto p = json::read<QueryParams>(all);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->search_file_name, "x");
  EXPECT_EQ(p->random_seed, 7);
  EXPECT_EQ(p->make, "Canon");
  EXPECT_EQ(p->rating, 4);
  EXPECT_EQ(p->person_id, 8);
  EXPECT_EQ(p->gps_max_lon, 4.5);
  EXPECT_EQ(p->group_by, 9);

  // Ends after the sort order, with required fields still to come, so defaults cannot complete it.
  Value short_form = Value::array({"x", 2, 3, 1});
  auto s = json::read<QueryParams>(short_form);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("expected struct QueryParams with 28 elements"), std::string::npos) << s.error();
}

TEST(SmartQueryParamsRecord, DefaultsAndRules) {
  auto p = json::read<SmartQueryParams>(json::parse_value(R"({"sortType": 3, "sortOrder": 0})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version, 1);
  EXPECT_EQ(p->match, "all");
  EXPECT_TRUE(p->rules.empty());
  EXPECT_FALSE(p->favorites_only);
  EXPECT_EQ(p->file_type, 0);
  auto q = build_smart_query(*p);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "Smart query requires at least one rule");

  auto full = json::read<SmartQueryParams>(json::parse_value(
      R"({"version": 2, "match": "ANY", "sortType": 0, "sortOrder": 1, "groupBy": 4, "gpsMaxLat": null,
          "rules": [{"id": "1", "field": "rating", "operator": "gte", "value": {"b": 1, "a": 2}}]})"));
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->rules.size(), 1u);
  EXPECT_EQ(full->rules[0].op, "gte");
  // The rule's value stays JSON of any shape; its keys went in as b, a and come out sorted.
  EXPECT_EQ(full->rules[0].value.dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(full->group_by, 4);

  struct Case {
    const char* json;
    std::string error;
  };
  // 2147483648 is one past the largest i32. A rule must carry the key `value`, even for operators
  // that take none.
  const std::vector<Case> refusals = {
      {R"({"sortOrder": 0})", "missing field `sortType`"},
      {R"({"sortType": 0, "sortOrder": 0, "version": 2147483648})", "expected i32"},
      {R"({"sortType": 0, "sortOrder": 0, "rules": {}})", "invalid type: map, expected a sequence"},
      {R"({"sortType": 0, "sortOrder": 0, "rules": [{"id": "1", "field": "x", "operator": "eq"}]})",
       "missing field `value`"},
      {R"([1])", "expected struct SmartQueryParams with 16 elements"},
  };
  for (const Case& c : refusals) {
    auto r = json::read<SmartQueryParams>(json::parse_value(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << ": " << r.error();
  }
}

}  // namespace
}  // namespace vyx::db
