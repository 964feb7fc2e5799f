// The person lists through the command transport: natural name order, page limits, literal
// search, visibility and the refresh summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "face_library.hpp"
#include "t_cmds/test_transport.hpp"

using vyx::cmds::TestTransport;
using vyx::faces::test::FaceLibrary;
using Json = vyx::json::Value;

namespace {

// Offset and limit are unsigned here so that values above the signed 64-bit range can be sent. A
// negative offset has to be written out by hand.
Json page_request(std::int64_t sort, std::uint64_t offset, std::uint64_t limit, const std::string& search) {
  return Json{{"request", {{"sort", sort}, {"offset", offset}, {"limit", limit}, {"search", search}}}};
}

// A person without a name shows as "<null>", so it keeps its place in the list when orders are
// compared.
std::vector<std::string> names_of(const Json& persons) {
  std::vector<std::string> out;
  for (const Json& p : persons) out.push_back(p["name"].is_null() ? "<null>" : p["name"].get<std::string>());
  return out;
}

class Persons : public ::testing::Test {
 protected:
  // ASSERT cannot be used in a function that returns a value, so a failed call is recorded by
  // EXPECT and gives a null value.
  Json page(std::int64_t sort, std::uint64_t offset, std::uint64_t limit, const std::string& search = "") {
    auto a = t.call("get_persons_page", page_request(sort, offset, limit, search));
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value() : Json();
  }
  FaceLibrary lib;
  TestTransport t;
};

TEST_F(Persons, PagesAreInNaturalNameOrder) {
  for (const char* name : {"Person 10", "Person 9", "person 2", "Alice", "Person 1", "Person 100"})
    lib.visible_person(name);
  // Digits compare as numbers and case is ignored. Plain byte order would put "Person 10" before
  // "Person 9" and "person 2" after all the others.
  const std::vector<std::string> ascending{"Alice", "Person 1", "person 2", "Person 9", "Person 10", "Person 100"};
  // Sort codes other than 1, 2 and 3 all give the ascending natural order.
  for (std::int64_t sort : {0, 7, -1}) EXPECT_EQ(names_of(page(sort, 0, 100)["persons"]), ascending) << sort;
  // No two names are equal, so the descending order is exactly the reverse.
  const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(names_of(page(1, 0, 100)["persons"]), descending);
}

// Many is on three files, its own and the two added here; Bob and Ann are on one each. Bob is made
// before Ann, so an order by id would show in the tie.
TEST_F(Persons, CountOrdersBreakTiesByName) {
  const auto many = lib.visible_person("Many");
  const std::int64_t folder = lib.folder(lib.album("/more"), "/more");
  lib.face(lib.image(folder, "x.jpg"), many);
  lib.face(lib.image(folder, "y.jpg"), many);
  lib.visible_person("Bob");
  lib.visible_person("Ann");
  // Code 2 puts the smallest count first and code 3 the largest, but the tied names ascend in
  // both.
  EXPECT_EQ(names_of(page(2, 0, 10)["persons"]), (std::vector<std::string>{"Ann", "Bob", "Many"}));
  const Json most = page(3, 0, 10)["persons"];
  EXPECT_EQ(names_of(most), (std::vector<std::string>{"Many", "Ann", "Bob"}));
  EXPECT_EQ(most[0]["count"], 3);  // distinct visible files
}

// A limit of 0 is raised to 1 and 500 is cut to 100. With 105 persons, offset 100 and limit 5 end
// exactly at the last row, so has_more is false although the page is full.
TEST_F(Persons, PageSizeIsClampedAndOneMoreRowTellsOfMore) {
  for (int i = 0; i < 105; ++i) lib.visible_person("P" + std::to_string(i));
  struct Case {
    std::uint64_t offset, limit;
    std::size_t rows;
    bool has_more;
  };
  // Offsets beyond the signed 64-bit range must give an empty page. Taken as signed, 2^63 in the
  // last case would turn negative.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c : {Case{0, 0, 1, true}, Case{0, 500, 100, true}, Case{100, 5, 5, false}, Case{104, 100, 1, false},
                        Case{105, 100, 0, false}, Case{huge, 10, 0, false},
                        Case{static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1, 1, 0, false}}) {
    const Json p = page(0, c.offset, c.limit);
    EXPECT_EQ(p["persons"].size(), c.rows) << c.offset << "/" << c.limit;
    EXPECT_EQ(p["has_more"], c.has_more) << c.offset << "/" << c.limit;
    // The total counts every match, whatever part of it the page shows, even when the offset lies
    // past the end.
    EXPECT_EQ(p["total"], 105);
    // The request has no refreshSummary, so both summary fields stay null.
    EXPECT_TRUE(p["visible_total"].is_null());
    EXPECT_TRUE(p["selected_person_visible"].is_null());
  }
}

// In a LIKE pattern "%" stands for any text and "_" for any one character. Unescaped, "0%" would
// also find "1000 Joe" and "_" would find all six names.
TEST_F(Persons, SearchMatchesWildcardsLiterallyAndIgnoresCase) {
  for (const char* name : {"100% Joe", "1000 Joe", "a_b", "axb", "back\\slash", "backslash"}) lib.visible_person(name);
  struct Case {
    std::string search;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{"%", {"100% Joe"}},
                        Case{"0%", {"100% Joe"}},
                        Case{"_", {"a_b"}},
                        Case{"\\", {"back\\slash"}},
                        Case{"  JOE  ", {"100% Joe", "1000 Joe"}},
                        Case{" \t ", {"1000 Joe", "100% Joe", "a_b", "axb", "back\\slash", "backslash"}},
                        Case{"nobody", {}}}) {
    // Spaces around the search are dropped, so "  JOE  " finds both Joes, and a search of nothing
    // but blanks lists everyone.
    const Json p = page(0, 0, 100, c.search);
    auto got = names_of(p["persons"]);
    // Only the set of matches matters here, so both sides are sorted the same way before they are
    // compared.
    std::sort(got.begin(), got.end());
    auto want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "search " << c.search;
    EXPECT_EQ(p["total"], want.size()) << "search " << c.search;
  }
}

TEST_F(Persons, OnlyPersonsOnVisibleFilesAreInPagesButAllAreListed) {
  const auto shown = lib.visible_person("Shown");
  // An album that shows videos only: its images, and the person on them, are out of scope.
  const std::int64_t videos = lib.folder(lib.album("/videos", 2), "/videos");
  const auto hidden = lib.person("Hidden");
  // still.jpg is an image in an album that takes videos only, so Hidden has a face but no visible
  // file.
  lib.face(lib.image(videos, "still.jpg"), hidden);
  const auto faceless = lib.person("Faceless");

  const auto all = t.call("get_persons", {{"sort", 0}});
  ASSERT_TRUE(all.ok) << all.json;
  EXPECT_EQ(names_of(all.value()), (std::vector<std::string>{"Faceless", "Hidden", "Shown"}));
  // The full list counts files whether visible or not: Faceless has 0, and Hidden has 1 although
  // its image is out of scope.
  EXPECT_EQ(all.value()[0]["count"], 0);
  EXPECT_EQ(all.value()[1]["count"], 1);
  // Code 1 reverses the names here just as it does for pages.
  EXPECT_EQ(names_of(t.call("get_persons", {{"sort", 1}}).value()),
            (std::vector<std::string>{"Shown", "Hidden", "Faceless"}));

  Json req = page_request(0, 0, 10, "");
  EXPECT_EQ(names_of(t.call("get_persons_page", req).value()["persons"]), (std::vector<std::string>{"Shown"}));

  // The summary: with an empty search the visible total is the total; with a search it still
  // counts every visible person; the selected person is looked up whatever the search.
  lib.visible_person("Other");
  // The request object is changed step by step from here, so each call keeps the sort, offset and
  // limit of the one before.
  req["request"]["refreshSummary"] = {{"selectedPersonId", shown}};
  Json p = t.call("get_persons_page", req).value();
  EXPECT_EQ(p["total"], 2);
  EXPECT_EQ(p["visible_total"], 2);
  EXPECT_EQ(p["selected_person_visible"], true);

  // "oth" matches Other alone, so the total falls to 1 while the visible total stays at 2, Shown
  // and Other. Hidden is looked up as the selected person and is not visible.
  req["request"]["search"] = "oth";
  req["request"]["refreshSummary"] = {{"selectedPersonId", hidden}};
  p = t.call("get_persons_page", req).value();
  EXPECT_EQ(p["total"], 1);
  EXPECT_EQ(p["visible_total"], 2);
  EXPECT_EQ(p["selected_person_visible"], false);

  // An empty summary still asks for the visible total, but it selects nobody, so that field is
  // null and not false.
  req["request"]["refreshSummary"] = Json::object();
  p = t.call("get_persons_page", req).value();
  EXPECT_EQ(p["visible_total"], 2);
  EXPECT_TRUE(p["selected_person_visible"].is_null());
  (void)faceless;
}

// The person without a name sorts first, which puts Thumb at index 1. Having no face, that person
// is in the full list with count 0 but not in the page.
TEST_F(Persons, PersonRecordsCarryTheThumbnailInBase64) {
  const auto p = lib.visible_person("Thumb");
  lib.exec("UPDATE persons SET thumbnail = X'FFD8FFE0' WHERE id = " + std::to_string(p));
  lib.person(std::nullopt);
  const Json all = t.call("get_persons", {{"sort", 0}}).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(t.call("get_persons", {{"sort", 0}}).json.find(R"({"id":2,"name":null,"count":0,"thumbnail":null})"),
            std::string::npos);
  // Four bytes fill one base64 group of three and leave one over, hence the "==" at the end.
  EXPECT_EQ(all[1]["thumbnail"], "/9j/4A==");
  EXPECT_EQ(t.call("get_persons_page", page_request(0, 0, 10, "")).json,
            R"({"persons":[{"id":1,"name":"Thumb","count":1,"thumbnail":"/9j/4A=="}],"has_more":false,"total":1,)"
            R"("visible_total":null,"selected_person_visible":null})");
}

TEST_F(Persons, ArgumentErrorsAreTheHandlersTexts) {
  auto a = t.call("get_persons_page", {{"request", {{"sort", 0}, {"offset", 0}, {"limit", 1}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "invalid args `request` for command `get_persons_page`: missing field `search`");
  // An offset of -1 cannot be read as an unsigned number. Only the start of the message is
  // compared, so the wording after "invalid value" is left open.
  a = t.call("get_persons_page", {{"request", {{"sort", 0}, {"offset", -1}, {"limit", 1}, {"search", ""}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("invalid args `request` for command `get_persons_page`: invalid value"), std::string::npos)
      << a.error();
}

}  // namespace
