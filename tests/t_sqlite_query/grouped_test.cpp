// Grouped queries on the fixture library: the group id and order of every group kind, the row
// list of a grouped view (headers and items, windows, totals) and the file index of a file.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/grouping.hpp"

namespace vyx::db::test {
namespace {

using Names = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so files that one test adds to its library
// do not change the counts seen by another.
class Grouped : public ::testing::Test {
 protected:
  FixtureLibrary lib;

  // EXPECT is used here because the ASSERT macros need a function that returns void. On failure
  // the error is recorded and an empty list goes on to the caller's comparison; error() is read
  // only when there is no value.
  std::vector<GroupSummary> summaries(const QueryParams& p) {
    auto r = query_group_summaries(p, lib.clock);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::vector<GroupSummary>{};
  }
  Names group_ids(const QueryParams& p) {
    Names out;
    for (const GroupSummary& g : summaries(p)) out.push_back(g.group_id);
    return out;
  }
  // The fixture's album-1 subtree grouped by folder, files by id: groups of 2, 1, 3 and 1 files.
  QueryParams by_folder() {
    QueryParams p = all_files();
    p.search_all_subfolders = "/lib/Photos";
    p.group_by = 1;
    return p;
  }
};

// The id of a dated group is the decimal text of the local timestamp at which its period starts.
// Months and years use the same form, so March 2024 is day(2024, 3, 1) and the year 2024 is
// day(2024, 1, 1).
std::string day(int y, int m, int d) { return std::to_string(local_time(y, m, d)); }

TEST_F(Grouped, FolderGroupsAndTheirOrders) {
  QueryParams p = by_folder();
  // Each entry holds group id, label, file count and size. The trip size includes 700 for the
  // video that belongs to e.heic, while the count stays at 3 because that video is hidden.
  const std::vector<GroupSummary> expected = {
      {"/lib/Photos", "/lib/Photos", 2, 250},
      {"/lib/Photos/2024", "/lib/Photos/2024", 1, 200},
      {"/lib/Photos/2024/trip", "/lib/Photos/2024/trip", 3, 1000 + 5000 + 300 + 700},
      {"/lib/Photos/50%_off", "/lib/Photos/50%_off", 1, 50},
  };
  EXPECT_EQ(summaries(p), expected);
  p.folder_sort = 1;
  EXPECT_EQ(group_ids(p), (Names{"/lib/Photos/50%_off", "/lib/Photos/2024/trip", "/lib/Photos/2024", "/lib/Photos"}));
  p.folder_sort = 2;  // by folder time, oldest first
  EXPECT_EQ(group_ids(p), (Names{"/lib/Photos/2024", "/lib/Photos/50%_off", "/lib/Photos/2024/trip", "/lib/Photos"}));
  p.folder_sort = 3;
  EXPECT_EQ(group_ids(p), (Names{"/lib/Photos", "/lib/Photos/2024/trip", "/lib/Photos/50%_off", "/lib/Photos/2024"}));
}

TEST_F(Grouped, KeysAndOrdersOfTheOtherKinds) {
  struct Case {
    std::int64_t group_by, calendar_sort, category_sort;
    Names expected;
  };
  // The odd calendar_sort values used here run from newest to oldest with the unknown group last;
  // with 0 the oldest come first, after the unknown group. The value also picks the date: 0 and 1
  // taken, 3 created, 5 modified. A group_by outside the known kinds succeeds with no groups.
  const std::vector<Case> cases = {
      {2,
       1,
       0,
       {day(2024, 3, 2), day(2024, 3, 1), day(2023, 7, 16), day(2023, 7, 15), day(2022, 12, 31), "unknown-date"}},
      {2,
       0,
       0,
       {"unknown-date", day(2022, 12, 31), day(2023, 7, 15), day(2023, 7, 16), day(2024, 3, 1), day(2024, 3, 2)}},
      // calendarSort 3: created dates, newest first (j.jpg was created on 1 January 2023).
      {2,
       3,
       0,
       {day(2024, 5, 7), day(2024, 5, 6), day(2024, 5, 5), day(2024, 5, 4), day(2024, 5, 3), day(2024, 5, 2),
        day(2024, 5, 1), day(2023, 1, 1), "unknown-date"}},
      {3, 1, 0, {day(2024, 3, 1), day(2023, 7, 1), day(2022, 12, 1), "unknown-month"}},
      {8, 0, 0, {"unknown-year", day(2022, 1, 1), day(2023, 1, 1), day(2024, 1, 1)}},
      {8, 5, 0, {day(2024, 1, 1), "unknown-year"}},  // modified dates: only album-1 files have one
      {4, 0, 0, {"5", "4", "3", "0"}},
      // Places by country code, unknown last; a country code alone names its group.
      {5, 0, 0, {"Sydney", "Berlin", "Munich", "US", "unknown-location"}},
      {5, 0, 1, {"US", "Munich", "Berlin", "Sydney", "unknown-location"}},
      {5, 0, 3, {"Berlin", "Munich", "Sydney", "US", "unknown-location"}},
      {7, 0, 0, {"FE 50", "RF 24-70", "unknown-lens"}},
      {9, 0, 0, {"image", "raw", "video"}},
      {10, 0, 0, {"1", "2", "0"}},
      {0, 0, 0, {}},
      {11, 0, 0, {}},
      {-1, 0, 0, {}},
  };
  for (const Case& c : cases) {
    QueryParams p = all_files();
    p.group_by = c.group_by;
    p.calendar_sort = c.calendar_sort;
    p.category_sort = c.category_sort;
    EXPECT_EQ(group_ids(p), c.expected) << "groupBy " << c.group_by << " calendarSort " << c.calendar_sort
                                        << " categorySort " << c.category_sort;
  }
}

TEST_F(Grouped, EveryDateGroupListsExactlyTheFilesItCounts) {
  // Files at the very edges of local days, months and years, and across the change to summer time.
  const std::int64_t root = lib.folder("/lib/Photos");
  lib.add_file(
      {.name = "m0.jpg", .folder = root, .taken = local_time(2024, 3, 31), .created = local_time(2024, 3, 31)});
  // The 59 added to each time reaches the last second of the day. m1.jpg is taken one second
  // before m2.jpg, yet they belong to different days and months, and their modified times fall on
  // either side of a new year.
  lib.add_file({.name = "m1.jpg",
                .folder = root,
                .taken = local_time(2024, 3, 31, 23, 59) + 59,
                .modified = local_time(2024, 12, 31, 23, 59) + 59});
  lib.add_file({.name = "m2.jpg", .folder = root, .taken = local_time(2024, 4, 1), .modified = local_time(2025, 1, 1)});
  for (std::int64_t group_by : {2, 3, 8}) {
    for (std::int64_t calendar_sort : {0, 3, 5}) {
      QueryParams p = all_files();
      p.group_by = group_by;
      p.calendar_sort = calendar_sort;
      std::int64_t listed = 0;
      const auto groups = summaries(p);
      for (const GroupSummary& g : groups) {
        // The summary and the file list each have to decide which period a file falls in. If they
        // treat a boundary differently, the count and the number of ids part here.
        auto ids = query_group_file_ids(p, g.group_id, lib.clock);
        ASSERT_TRUE(ids) << ids.error();
        EXPECT_EQ(static_cast<std::int64_t>(ids->size()), g.count)
            << "groupBy " << group_by << " calendarSort " << calendar_sort << " group " << g.group_id;
        listed += static_cast<std::int64_t>(ids->size());
      }
      // Nine visible fixture files plus the three added above. Files without the chosen date still
      // count under the unknown group, so the sum is the same for every combination.
      EXPECT_EQ(listed, 12) << "groupBy " << group_by << " calendarSort " << calendar_sort;
    }
  }
  QueryParams days = all_files();
  days.group_by = 2;
  // If the clocks go forward on this date, the local day has 23 hours. Its start plus 24 hours
  // would be 01:00 on 1 April and would take in m2.jpg, so the end has to be the next local
  // midnight.
  auto last_day_of_march = query_group_file_ids(days, day(2024, 3, 31), lib.clock);
  ASSERT_TRUE(last_day_of_march);
  EXPECT_EQ(lib.names(*last_day_of_march), (Names{"m0.jpg", "m1.jpg"}));
  auto garbage = query_group_file_ids(days, "12abc", lib.clock);
  ASSERT_TRUE(garbage);
  EXPECT_TRUE(garbage->empty());
  // Adding even one second to this id would overflow a signed 64-bit value; the expected answer is
  // still an ordinary empty list.
  auto edge = query_group_file_ids(days, std::to_string(INT64_MAX), lib.clock);
  ASSERT_TRUE(edge);
  EXPECT_TRUE(edge->empty());
}

TEST_F(Grouped, CameraGroupsPutUnknownLastForEverySort) {
  for (std::int64_t sort : {0, 1, 2, 3, 9}) {
    QueryParams p = all_files();
    p.group_by = 6;
    p.category_sort = sort;
    const Names ids = group_ids(p);
    // This must be an ASSERT: it ends the test before back() is called, which is undefined on an
    // empty vector.
    ASSERT_EQ(ids.size(), 5u) << sort;
    EXPECT_EQ(ids.back(), "unknown-camera") << sort;
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Canon"), ids.end());  // make without a model
    EXPECT_NE(std::find(ids.begin(), ids.end(), "Sony A7"), ids.end());
  }
}

TEST_F(Grouped, APersonFilterCountsAFileOnce) {
  QueryParams p = all_files();
  p.group_by = 4;
  p.person_id = 1;
  // a.jpg has two faces of person 1. Counting rows per face would give its group a count of 2 and
  // a size of 200 instead of 1 and 100.
  EXPECT_EQ(summaries(p), (std::vector<GroupSummary>{{"5", "5", 1, 100}, {"3", "3", 1, 200}}));
  auto ids = query_group_file_ids(p, "5", lib.clock);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(lib.names(*ids), Names{"a.jpg"});
  auto none = query_group_file_ids(p, "2", lib.clock);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Rows as "H:<group>" for headers and "<name>#<fileIndex>" for items.
Names describe(const FixtureLibrary& lib, const GroupedQueryResult& r) {
  Names out;
  for (const GroupedQueryRow& row : r.rows)
    out.push_back(row.is_header() ? "H:" + row.group_id : row.file->name + "#" + std::to_string(row.file_index));
  return out;
}

TEST_F(Grouped, RowWindows) {
  const QueryParams p = by_folder();
  auto window = [&](std::int64_t offset, std::int64_t limit) {
    auto r = get_grouped_query_rows(p, offset, limit, lib.clock);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : GroupedQueryResult{};
  };
  const GroupedQueryResult all = window(0, 100);
  // A header takes up a row but no file index: b.jpg stands on row 4 and has index 2, because two
  // headers come before it.
  EXPECT_EQ(describe(lib, all),
            (Names{"H:/lib/Photos", "a.jpg#0", "x-y.jpg#1", "H:/lib/Photos/2024", "b.jpg#2", "H:/lib/Photos/2024/trip",
                   "c.mp4#3", "d.CR3#4", "e.heic#5", "H:/lib/Photos/50%_off", "50%_off sale.png#6"}));
  EXPECT_EQ(all.total_item_count, 7);
  EXPECT_EQ(all.total_row_count, 11);
  EXPECT_EQ(all.total_size, 250 + 200 + 7000 + 50);
  std::vector<std::int64_t> row_indexes;
  for (const GroupedQueryGroup& g : all.groups) row_indexes.push_back(g.row_index);
  // Each header stands one row plus the previous group's count after the previous header: 0 + 1 +
  // 2 = 3, 3 + 1 + 1 = 5 and 5 + 1 + 3 = 9.
  EXPECT_EQ(row_indexes, (std::vector<std::int64_t>{0, 3, 5, 9}));

  // The worked example: offset 2, limit 4.
  const GroupedQueryResult mid = window(2, 4);
  EXPECT_EQ(describe(lib, mid), (Names{"x-y.jpg#1", "H:/lib/Photos/2024", "b.jpg#2", "H:/lib/Photos/2024/trip"}));
  // The window cuts only the rows. Groups outside it are still returned, and file indexes keep
  // counting from the start of the full list.
  EXPECT_EQ(mid.groups, all.groups);
  EXPECT_EQ(mid.total_row_count, 11);

  // Starting inside a group, ending on a header.
  EXPECT_EQ(describe(lib, window(7, 3)), (Names{"d.CR3#4", "e.heic#5", "H:/lib/Photos/50%_off"}));
  // Empty windows keep the groups and totals.
  for (auto [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {3, -1}, {11, 5}, {50, 5}}) {
    // A limit of -1 gives no rows here, unlike the plain page query, where 0 or less reads to the
    // end. Offset 11 equals the row count, so it is already past the last row.
    const GroupedQueryResult r = window(offset, limit);
    EXPECT_TRUE(r.rows.empty()) << offset << " " << limit;
    EXPECT_EQ(r.groups, all.groups);
    EXPECT_EQ(r.total_item_count, 7);
  }
  // A negative offset starts at 0; 64-bit edges neither overflow nor fail.
  EXPECT_EQ(describe(lib, window(-9, 2)), (Names{"H:/lib/Photos", "a.jpg#0"}));
  // Row 10 is the last one. Offset plus limit does not fit in 64 bits, so the end of the window
  // cannot be found by a plain addition.
  EXPECT_EQ(describe(lib, window(10, INT64_MAX)), Names{"50%_off sale.png#6"});
  EXPECT_TRUE(window(INT64_MAX, INT64_MAX).rows.empty());
}

TEST_F(Grouped, RowsAsJson) {
  auto r = get_grouped_query_rows(by_folder(), 3, 2, lib.clock);
  ASSERT_TRUE(r) << r.error();
  const json::Ordered j = json::write(*r);
  Names keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"rows", "groups", "totalItemCount", "totalRowCount", "totalSize"}));
  EXPECT_EQ(j["rows"][0].dump(), R"({"type":"group","rowId":"group-row-/lib/Photos/2024","groupId":"/lib/Photos/2024",)"
                                 R"("label":"/lib/Photos/2024","count":1,"size":200})");
  const json::Ordered& item = j["rows"][1];
  keys.clear();
  for (const auto& [k, v] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"type", "rowId", "groupId", "fileIndex", "file"}));
  // Row ids join a prefix for the kind of row with the group id or the file id, so a header and an
  // item cannot share one.
  EXPECT_EQ(item["rowId"], "item-row-" + std::to_string(lib.id("b.jpg")));
  EXPECT_EQ(item["file"]["name"], "b.jpg");
  EXPECT_EQ(
      j["groups"][2].dump(),
      R"({"groupId":"/lib/Photos/2024/trip","label":"/lib/Photos/2024/trip","count":3,"size":7000,"rowIndex":5})");
}

TEST_F(Grouped, FilePositionsMatchTheFileIndexOfTheirRows) {
  QueryParams p = by_folder();
  p.sort_type = 4;  // size, descending: the order inside each group changes
  p.sort_order = 1;
  auto rows = get_grouped_query_rows(p, 0, 100, lib.clock);
  ASSERT_TRUE(rows) << rows.error();
  for (const GroupedQueryRow& row : rows->rows) {
    if (row.is_header()) continue;
    auto pos = get_grouped_file_position(p, *row.file->id, lib.clock);
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(*pos, row.file_index) << row.file->name;
    auto ids = get_group_file_ids(p, row.group_id, lib.clock);
    ASSERT_TRUE(ids);
    EXPECT_NE(std::find(ids->begin(), ids->end(), *row.file->id), ids->end());
  }
  p = by_folder();
  // Two files in the first group, one in the second and two earlier files in its own group come
  // before it: 2 + 1 + 2 = 5.
  auto e = get_grouped_file_position(p, lib.id("e.heic"), lib.clock);  // third file of group 3
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, 5);
  auto trip = get_group_file_ids(p, "/lib/Photos/2024/trip", lib.clock);
  ASSERT_TRUE(trip);
  EXPECT_EQ(lib.names(*trip), (Names{"c.mp4", "d.CR3", "e.heic"}));

  // Besides ids that match no file, the list has i.jpg, which is visible but outside the subtree,
  // and f.mov, which is inside it but hidden. Each lookup succeeds without a position.
  for (std::int64_t absent : std::vector<std::int64_t>{0, -4, lib.id("i.jpg"), lib.id("f.mov"), 99999}) {
    auto pos = get_grouped_file_position(p, absent, lib.clock);
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(*pos, std::nullopt) << absent;
  }
  p.group_by = 0;
  auto ungrouped = get_grouped_file_position(p, lib.id("a.jpg"), lib.clock);
  ASSERT_TRUE(ungrouped);
  EXPECT_EQ(*ungrouped, std::nullopt);
  auto no_ids = get_group_file_ids(p, "/lib/Photos", lib.clock);
  ASSERT_TRUE(no_ids);
  EXPECT_TRUE(no_ids->empty());
}

TEST_F(Grouped, SmartForms) {
  SmartQueryParams s;
  // The album rule selects the same files as by_folder() and sort_type 9 orders them by id, so the
  // smart and the plain calls must give equal rows.
  s.rules = {config::SmartRule{"1", "album", "eq", 1}};
  s.sort_type = 9;
  s.group_by = 1;
  auto smart_rows = get_smart_grouped_query_rows(s, 2, 4, lib.clock);
  ASSERT_TRUE(smart_rows) << smart_rows.error();
  auto plain_rows = get_grouped_query_rows(by_folder(), 2, 4, lib.clock);
  ASSERT_TRUE(plain_rows);
  EXPECT_EQ(describe(lib, *smart_rows), describe(lib, *plain_rows));
  EXPECT_EQ(smart_rows->groups, plain_rows->groups);
  auto ids = get_smart_group_file_ids(s, "/lib/Photos/2024/trip", lib.clock);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(lib.names(*ids), (Names{"c.mp4", "d.CR3", "e.heic"}));

  s.rules = {config::SmartRule{"1", "colour", "eq", 1}};
  auto bad = get_smart_grouped_query_rows(s, 0, 10, lib.clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Error while getting smart grouped query rows: Unsupported smart rule field: colour");
  // The cause is the same as above, but the message opens with the name of this command.
  auto bad_ids = get_smart_group_file_ids(s, "x", lib.clock);
  ASSERT_FALSE(bad_ids);
  EXPECT_EQ(bad_ids.error(), "Error while getting smart group file ids: Unsupported smart rule field: colour");
  // Without a grouping key nothing is built, so the broken rule does not matter.
  s.group_by = 0;
  auto empty = get_smart_grouped_query_rows(s, 0, 10, lib.clock);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->rows.empty() && empty->groups.empty());
  EXPECT_EQ(empty->total_row_count, 0);
  auto empty_ids = get_smart_group_file_ids(s, "x", lib.clock);
  ASSERT_TRUE(empty_ids);
  EXPECT_TRUE(empty_ids->empty());
}

}  // namespace
}  // namespace vyx::db::test
