// Plain library queries on the fixture library: each filter, each sort, and the page, id,
// count, position and timeline statements built from them.
#include "t_sqlite/query/library_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixture.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::db::test {
namespace {

using Names = std::vector<std::string>;

class LibraryQueries : public ::testing::Test {
 protected:
  FixtureLibrary lib;

  // With the default limit of 0 the query reads to the end, so a test that passes only parameters
  // sees the whole result. A failed query is recorded and gives an empty list, because ASSERT
  // cannot be used in a function that returns a value.
  Names page_names(const QueryParams& p, std::int64_t offset = 0, std::int64_t limit = 0) {
    auto files = get_query_files(p, offset, limit, lib.clock);
    EXPECT_TRUE(files) << (files ? "" : files.error());
    Names out;
    if (files)
      for (const AFile& f : *files) out.push_back(f.name);
    return out;
  }
  // Turns the ids back into names in the order received, so the id query can be checked against
  // the same expected list as the page query.
  Names id_names(const QueryParams& p) {
    auto ids = get_query_file_ids(p, lib.clock);
    EXPECT_TRUE(ids) << (ids ? "" : ids.error());
    return ids ? lib.names(*ids) : Names{};
  }
};

const Names kVisible = {"a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"};

TEST_F(LibraryQueries, EachFilterSelectsItsFiles) {
  struct Case {
    const char* what;
    std::function<void(QueryParams&)> set;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"no condition: hidden companion, excluded folder and search-excluded folder left out", [](QueryParams&) {},
       kVisible},
      {"text search over name and comments", [](QueryParams& p) { p.search_file_name = "DATELINE"; }, {"x-y.jpg"}},
      {"search text wildcards: _ matches any one character",
       [](QueryParams& p) { p.search_file_name = "X_Y"; },
       {"x-y.jpg"}},
      {"search text wildcards: % matches any run", [](QueryParams& p) { p.search_file_name = "b%g"; }, {"b.jpg"}},
      {"videos", [](QueryParams& p) { p.search_file_type = 2; }, {"c.mp4"}},
      {"RAW files", [](QueryParams& p) { p.search_file_type = 4; }, {"d.CR3"}},
      {"images with RAW files",
       [](QueryParams& p) { p.search_file_type = 5; },
       {"a.jpg", "x-y.jpg", "b.jpg", "d.CR3", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {"kind selector 1 narrows nothing", [](QueryParams& p) { p.search_file_type = 1; }, kVisible},
      {"folder subtree, case-exact, not the sibling Photos2",
       [](QueryParams& p) { p.search_all_subfolders = "/lib/Photos"; },
       {"a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png"}},
      {"folder subtree with trailing separators",
       [](QueryParams& p) { p.search_all_subfolders = "/lib/Photos//"; },
       {"a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png"}},
      {"folder subtree of the lower-case twin",
       [](QueryParams& p) { p.search_all_subfolders = "/lib/photos"; },
       {"i.jpg"}},
      {"folder subtree: % and _ in a path are literal",
       [](QueryParams& p) { p.search_all_subfolders = "/lib/Photos/50%_off"; },
       {"50%_off sale.png"}},
      {"folder subtree below a middle folder",
       [](QueryParams& p) { p.search_all_subfolders = "/lib/Photos/2024"; },
       {"b.jpg", "c.mp4", "d.CR3", "e.heic"}},
      {"exactly one folder", [](QueryParams& p) { p.search_folder = "/lib/Photos/2024"; }, {"b.jpg"}},
      {"exactly one folder is case-exact", [](QueryParams& p) { p.search_folder = "/lib/PHOTOS"; }, {}},
      {"taken-date range, end exclusive",
       [](QueryParams& p) {
         // b.jpg was taken later on the same day as a.jpg and falls outside because the range
         // stops at 18:00.
         p.start_date = local_time(2024, 3, 1);
         p.end_date = local_time(2024, 3, 1, 18);
       },
       {"a.jpg"}},
      {"created-date range (calendarSort 2 and 3)",
       [](QueryParams& p) {
         // x-y.jpg was created on 2 May and b.jpg on 3 May. The file created on 4 May does not lie
         // before the end of the range, so it is left out.
         p.calendar_sort = 3;
         p.start_date = local_time(2024, 5, 2);
         p.end_date = local_time(2024, 5, 4);
       },
       {"x-y.jpg", "b.jpg"}},
      {"modified-date range (calendarSort 4)",
       [](QueryParams& p) {
         p.calendar_sort = 4;
         p.start_date = local_time(2024, 6, 6);
         p.end_date = local_time(2024, 6, 30);
       },
       {"e.heic", "50%_off sale.png"}},
      {"a range needs both ends above 0",
       [](QueryParams& p) {
         // A start of 0 does not count as a bound, so the whole range is dropped, including the
         // end of 100.
         p.start_date = 0;
         p.end_date = 100;
       },
       kVisible},
      {"on this day (1 March) in any year, by taken date whatever calendarSort says",
       [](QueryParams& p) {
         // A pair of -1 is a marker and not a time. The day comes from lib.clock, which has to
         // stand on 1 March for this list to hold.
         p.start_date = -1;
         p.end_date = -1;
         p.calendar_sort = 4;
       },
       {"a.jpg", "b.jpg"}},
      {"make without regard to case", [](QueryParams& p) { p.make = "CANON"; }, {"a.jpg", "b.jpg", "j.jpg"}},
      {"make and exact model",
       [](QueryParams& p) {
         // The make matches in any case, but the model has to match as written. j.jpg has the same
         // make without this model and drops out.
         p.make = "canon";
         p.model = "EOS R5";
       },
       {"a.jpg", "b.jpg"}},
      {"model without make is ignored", [](QueryParams& p) { p.model = "A7"; }, kVisible},
      {"lens make and model",
       [](QueryParams& p) {
         p.lens_make = "sony";
         p.lens_model = "FE 50";
       },
       {"d.CR3"}},
      {"lens model without lens make is ignored", [](QueryParams& p) { p.lens_model = "FE 50"; }, kVisible},
      {"region", [](QueryParams& p) { p.location_admin1 = "Bavaria"; }, {"b.jpg"}},
      {"region and place",
       [](QueryParams& p) {
         p.location_admin1 = "Berlin";
         p.location_name = "Berlin";
       },
       {"a.jpg"}},
      {"place without region is ignored", [](QueryParams& p) { p.location_name = "Sydney"; }, kVisible},
      {"map box",
       [](QueryParams& p) {
         p.gps_min_lat = 40;
         p.gps_max_lat = 60;
         p.gps_min_lon = 0;
         p.gps_max_lon = 20;
       },
       {"a.jpg", "b.jpg"}},
      {"map box across the 180° meridian",
       [](QueryParams& p) {
         // A minimum longitude above the maximum means that the box wraps round: longitudes from
         // 170 up or from -170 down match. A plain between test would find nothing, since no
         // number is both at least 170 and at most -170.
         p.gps_min_lat = -90;
         p.gps_max_lat = 90;
         p.gps_min_lon = 170;
         p.gps_max_lon = -170;
       },
       {"x-y.jpg"}},
      {"a map box with three bounds filters nothing",
       [](QueryParams& p) {
         p.gps_max_lat = 60;
         p.gps_min_lon = 0;
         p.gps_max_lon = 20;
       },
       kVisible},
      {"favourites", [](QueryParams& p) { p.is_favorite = true; }, {"a.jpg"}},
      {"rated", [](QueryParams& p) { p.rating = -2; }, {"a.jpg", "b.jpg", "d.CR3"}},
      {"unrated",
       [](QueryParams& p) { p.rating = 0; },
       {"x-y.jpg", "c.mp4", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {"exactly 4 stars", [](QueryParams& p) { p.rating = 4; }, {"d.CR3"}},
      {"rating -5 is any", [](QueryParams& p) { p.rating = -5; }, kVisible},
      {"picks", [](QueryParams& p) { p.culling_flag = 1; }, {"a.jpg"}},
      {"rejects", [](QueryParams& p) { p.culling_flag = 2; }, {"b.jpg"}},
      {"unreviewed",
       [](QueryParams& p) { p.culling_flag = 0; },
       {"x-y.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png", "i.jpg", "j.jpg"}},
      {"culling flag 7 is any", [](QueryParams& p) { p.culling_flag = 7; }, kVisible},
      {"tag with the tags below it", [](QueryParams& p) { p.tag_id = 1; }, {"a.jpg", "d.CR3"}},
      {"a leaf tag", [](QueryParams& p) { p.tag_id = 2; }, {"a.jpg"}},
      {"person: a file with two faces of the person once", [](QueryParams& p) { p.person_id = 1; }, {"a.jpg", "b.jpg"}},
      {"several filters together",
       [](QueryParams& p) {
         // The filters are joined with "and". The make leaves out d.CR3, which is rated and in the
         // subtree, while j.jpg has the make but is neither rated nor below this folder.
         p.search_all_subfolders = "/lib/Photos";
         p.rating = -2;
         p.make = "Canon";
       },
       {"a.jpg", "b.jpg"}},
  };
  for (const Case& c : cases) {
    QueryParams p = all_files();
    c.set(p);
    // Page, ids and count are separate statements over the same filter. Checking all three against
    // one list shows when a condition reaches only some of them.
    EXPECT_EQ(page_names(p), c.expected) << c.what;
    EXPECT_EQ(id_names(p), c.expected) << c.what;
    auto count = get_query_count_and_sum(p, lib.clock);
    ASSERT_TRUE(count) << c.what << ": " << count.error();
    EXPECT_EQ(count->count, static_cast<std::int64_t>(c.expected.size())) << c.what;
  }
}

TEST_F(LibraryQueries, Sorts) {
  struct Case {
    std::int64_t type, order;
    Names expected;
  };
  // Order 1 is descending, while 0 and 2 are both ascending. Unknown types such as 42 and -3 fall
  // back to the taken date. Files with equal keys follow their ids in the direction of the sort,
  // so type 2 descending puts j.jpg before i.jpg, neither of which has a modified date. Type 9
  // keeps ids ascending even with order 1.
  const std::vector<Case> cases = {
      // Taken date; the file without one (i.jpg) comes first ascending and last descending.
      {0, 1, {"50%_off sale.png", "x-y.jpg", "b.jpg", "a.jpg", "e.heic", "d.CR3", "c.mp4", "j.jpg", "i.jpg"}},
      {0, 2, {"i.jpg", "j.jpg", "c.mp4", "d.CR3", "e.heic", "a.jpg", "b.jpg", "x-y.jpg", "50%_off sale.png"}},
      {42, 1, {"50%_off sale.png", "x-y.jpg", "b.jpg", "a.jpg", "e.heic", "d.CR3", "c.mp4", "j.jpg", "i.jpg"}},
      {-3, 0, {"i.jpg", "j.jpg", "c.mp4", "d.CR3", "e.heic", "a.jpg", "b.jpg", "x-y.jpg", "50%_off sale.png"}},
      {1, 0, {"i.jpg", "j.jpg", "a.jpg", "x-y.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "50%_off sale.png"}},
      {2, 1, {"50%_off sale.png", "e.heic", "d.CR3", "c.mp4", "b.jpg", "x-y.jpg", "a.jpg", "j.jpg", "i.jpg"}},
      // Name by its pinyin key (here the lower-case name), ties by id.
      {3, 0, {"50%_off sale.png", "a.jpg", "b.jpg", "c.mp4", "d.CR3", "e.heic", "i.jpg", "j.jpg", "x-y.jpg"}},
      // Size with the Live Photo's video: e.heic counts 300 + 700 and ties with c.mp4; the id breaks the tie in the
      // same direction.
      {4, 1, {"d.CR3", "e.heic", "c.mp4", "b.jpg", "x-y.jpg", "a.jpg", "50%_off sale.png", "j.jpg", "i.jpg"}},
      {5, 0, {"i.jpg", "j.jpg", "x-y.jpg", "50%_off sale.png", "c.mp4", "b.jpg", "e.heic", "a.jpg", "d.CR3"}},
      {6, 1, {"c.mp4", "j.jpg", "i.jpg", "50%_off sale.png", "e.heic", "d.CR3", "b.jpg", "x-y.jpg", "a.jpg"}},
      {8, 1, {"j.jpg", "i.jpg", "50%_off sale.png", "e.heic", "d.CR3", "c.mp4", "b.jpg", "x-y.jpg", "a.jpg"}},
      {9, 1, kVisible},
  };
  for (const Case& c : cases) {
    QueryParams p = all_files();
    p.sort_type = c.type;
    p.sort_order = c.order;
    EXPECT_EQ(page_names(p), c.expected) << "sortType " << c.type << " sortOrder " << c.order;
  }
}

TEST_F(LibraryQueries, RandomSortIsAPureFunctionOfTheSeed) {
  QueryParams p = all_files();
  p.sort_type = 7;
  p.sort_order = 1;  // ignored
  // The lambda changes the seed in the shared p and leaves the other parameters alone, so any
  // change of order comes from the seed.
  auto order = [&](std::int64_t seed) {
    p.random_seed = seed;
    return page_names(p);
  };
  const Names first = order(12345);
  EXPECT_EQ(order(12345), first);
  EXPECT_EQ(order(std::int64_t{12345} + 2147483647), first);  // seeds are reduced modulo 2^31 - 1
  // The remainder has to be brought into the non-negative range: -1 + 2147483647 = 2147483646.
  EXPECT_EQ(order(-1), order(2147483646));
  // In C++ the remainder of a negative number is negative or zero. Here 2^63 leaves 2 when divided
  // by 2^31 - 1, so the remainder is -2 and the equal seed is 2147483645.
  EXPECT_EQ(order(INT64_MIN), order(INT64_MIN % 2147483647 + 2147483647));
  // Comparing both lists after sorting shows that the shuffle neither loses nor repeats a file.
  Names sorted = first;
  std::sort(sorted.begin(), sorted.end());
  Names all = kVisible;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(sorted, all);
  // One seed may happen to give the same order as the first, so it is enough that one of the five
  // differs. Once one does, the || skips the remaining queries.
  bool some_seed_differs = false;
  // The seed flips bits of each file's key, so seeds that differ in high bits reorder the files.
  for (std::int64_t seed : {1 << 30, 1 << 29, 1 << 28, 1 << 27, 3 << 28})
    some_seed_differs = some_seed_differs || order(seed) != first;
  EXPECT_TRUE(some_seed_differs);
}

TEST_F(LibraryQueries, PagesAndTheirBounds) {
  QueryParams p = all_files();
  EXPECT_EQ(page_names(p, 2, 3), (Names{"b.jpg", "c.mp4", "d.CR3"}));
  // A limit of 0 or less reads to the end; an offset past the end is an empty page; a negative
  // offset counts as 0; offsets and limits at the 64-bit edges do not overflow.
  EXPECT_EQ(page_names(p, 7, 0), (Names{"i.jpg", "j.jpg"}));
  EXPECT_EQ(page_names(p, 7, -5), (Names{"i.jpg", "j.jpg"}));
  // Nine files are visible, so offset 9 is the first one past the end.
  EXPECT_EQ(page_names(p, 9, 10), Names{});
  EXPECT_EQ(page_names(p, -4, 2), (Names{"a.jpg", "x-y.jpg"}));
  EXPECT_EQ(page_names(p, INT64_MAX, INT64_MAX), Names{});
  EXPECT_EQ(page_names(p, 8, INT64_MAX), Names{"j.jpg"});
}

TEST_F(LibraryQueries, CountAndSizeIncludeCompanionVideos) {
  QueryParams p = all_files();
  p.search_folder = "/lib/Photos/2024/trip";
  auto all = get_query_count_and_sum(p, lib.clock);
  ASSERT_TRUE(all) << all.error();
  // f.mov lies in this folder too. It is not counted as a file, but its 700 is part of the size of
  // e.heic.
  EXPECT_EQ(*all, (CountAndSum{3, 1000 + 5000 + 300 + 700}));

  p = all_files();
  p.person_id = 1;  // a.jpg shows the person twice: counted once
  auto person = get_query_count_and_sum(p, lib.clock);
  ASSERT_TRUE(person) << person.error();
  // Counting a.jpg once per face would give 3 files and a size of 400.
  EXPECT_EQ(*person, (CountAndSum{2, 100 + 200}));

  p = all_files();
  p.search_folder = "/nowhere";
  auto none = get_query_count_and_sum(p, lib.clock);
  ASSERT_TRUE(none) << none.error();
  // In SQL a sum over no rows is NULL, but the result here has to be a plain 0.
  EXPECT_EQ(*none, (CountAndSum{0, 0}));
}

TEST_F(LibraryQueries, PositionsFollowThePageOrder) {
  QueryParams p = all_files();
  p.sort_type = 0;
  p.sort_order = 1;
  const Names order = page_names(p);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The position is the zero-based index in the full result, so it can be used as the offset of
    // a page that starts with this file.
    auto pos = get_query_file_position(p, lib.id(order[i]), lib.clock);
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(*pos, static_cast<std::int64_t>(i)) << order[i];
  }
  // These files are in the library but not in the result. The lookup succeeds and returns no
  // position, just as for an unknown id.
  for (const char* absent : {"f.mov", "g.jpg", "h.jpg"}) {
    auto pos = get_query_file_position(p, lib.id(absent), lib.clock);
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(*pos, std::nullopt) << absent;
  }
  auto unknown = get_query_file_position(p, 999999, lib.clock);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::nullopt);

  p.person_id = 1;  // b.jpg after a.jpg (taken later, descending: b first)
  auto b = get_query_file_position(p, lib.id("b.jpg"), lib.clock);
  auto a = get_query_file_position(p, lib.id("a.jpg"), lib.clock);
  ASSERT_TRUE(a && b);
  // Positions count only the files that pass the filter. Without the person condition b.jpg stands
  // at 2 and a.jpg at 3 in this order.
  EXPECT_EQ(*b, 0);
  EXPECT_EQ(*a, 1);
}

TEST_F(LibraryQueries, TimeLineGivesTheFirstPositionOfEachLocalDay) {
  QueryParams p = all_files();
  p.sort_type = 0;
  p.sort_order = 1;
  auto desc = get_query_time_line(p, lib.clock);
  ASSERT_TRUE(desc) << desc.error();
  // Descending by taken date: 2 Mar 2024 (2 files), 1 Mar (2), 16 Jul 2023, 15 Jul (2),
  // 31 Dec 2022 (local, 23:30), and the file without a date takes a position but no entry.
  std::vector<std::tuple<int, int, int, std::int64_t>> got;
  for (const ATimeLine& t : *desc) got.emplace_back(*t.year, *t.month, *t.date, t.position);
  // Each position is the sum of the files on the days before it: 0, then 0 + 2 = 2, 2 + 2 = 4, 4 +
  // 1 = 5 and 5 + 2 = 7. The file without a date follows at 8.
  const std::vector<std::tuple<int, int, int, std::int64_t>> expected = {
      {2024, 3, 2, 0}, {2024, 3, 1, 2}, {2023, 7, 16, 4}, {2023, 7, 15, 5}, {2022, 12, 31, 7}};
  EXPECT_EQ(got, expected);

  p.sort_order = 0;
  auto asc = get_query_time_line(p, lib.clock);
  ASSERT_TRUE(asc) << asc.error();
  ASSERT_FALSE(asc->empty());
  EXPECT_EQ(asc->front().position, 1);  // i.jpg without a date sorts first and has no entry

  p.sort_order = 2;  // any non-zero order is descending here
  // The page query sorts ascending for order 2, so with this value the timeline does not describe
  // the order of the pages.
  auto two = get_query_time_line(p, lib.clock);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), desc->size());
  EXPECT_EQ(two->front().position, 0);

  // A timeline needs a date sort, so these types give an empty list without an error. That holds
  // for -1 as well, although the page query treats the negative type -3 as the taken date.
  for (std::int64_t sort : {3, 7, 9, -1}) {
    p.sort_type = sort;
    auto none = get_query_time_line(p, lib.clock);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << sort;
  }
}

TEST_F(LibraryQueries, CollectionPagesAndFolderFiles) {
  QueryParams p = all_files();
  auto coll = query_collection_files_page(1, p, 0, 10, lib.clock);
  ASSERT_TRUE(coll) << coll.error();
  Names got;
  for (const AFile& f : *coll) got.push_back(f.name);
  EXPECT_EQ(got, (Names{"a.jpg", "c.mp4", "50%_off sale.png"}));
  auto empty = query_collection_files_page(1, p, 0, 0, lib.clock);  // a limit of 0 is an empty page here
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // This call takes only a folder id, without query parameters or a clock, so the visibility rules
  // of the other queries do not apply.
  auto trip = load_folder_files(lib.folder("/lib/Photos/2024/trip"));
  ASSERT_TRUE(trip) << trip.error();
  got.clear();
  for (const AFile& f : *trip) got.push_back(f.name);
  EXPECT_EQ(got, (Names{"c.mp4", "d.CR3", "e.heic", "f.mov"}));  // visible or not, by name
}

TEST_F(LibraryQueries, VisibleCounters) {
  auto counts = get_library_visible_counts(std::nullopt, lib.clock);
  ASSERT_TRUE(counts) << counts.error();
  // Fields not set below keep their default of 0, as rating1 and rating2 do. The figures fit
  // together: 3 rated and 6 unrated make 9, and so do 1 pick, 1 reject and 7 unreviewed.
  LibraryVisibleCounts expected;
  expected.all = 9;
  expected.favorite = 1;
  expected.today = 2;  // a.jpg and b.jpg were taken on 1 March
  expected.rated = 3;
  expected.unrated = 6;
  expected.rating3 = 1;
  expected.rating4 = 1;
  expected.rating5 = 1;
  expected.pick = 1;
  expected.reject = 1;
  expected.unreviewed = 7;
  EXPECT_EQ(*counts, expected);
  EXPECT_EQ(json::write(*counts).dump(),
            R"({"all":9,"favorite":1,"today":2,"rated":3,"unrated":6,"rating1":0,"rating2":0,"rating3":1,)"
            R"("rating4":1,"rating5":1,"pick":1,"reject":1,"unreviewed":7})");

  // By id: the same file read through a read-only connection of its own, the pool untouched.
  clear_pooled_connections();
  auto by_id = get_library_visible_counts(std::string("lib"), lib.clock);
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(*by_id, expected);
  EXPECT_EQ(pooled_connection_count(), 0u);
  EXPECT_EQ(active_db_operations(), 0u);

  auto missing = get_library_visible_counts(std::string("nope"), lib.clock);
  ASSERT_FALSE(missing);
  // rfind with start position 0 matches only at the beginning, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(missing.error().rfind("Error while getting library visible counts: ", 0), 0u) << missing.error();
  // The count of active operations has to drop back to 0 on the failure path too.
  EXPECT_EQ(active_db_operations(), 0u);
}

TEST_F(LibraryQueries, FilesByIds) {
  // Ids that match no file, here 0 and 99999, are skipped and do not make the call fail.
  auto files = get_files_by_ids({lib.id("d.CR3"), 0, lib.id("a.jpg"), 99999});
  ASSERT_TRUE(files) << files.error();
  Names got;
  for (const AFile& f : *files) got.push_back(f.name);
  // Sorted first because the test does not fix the order in which the files come back.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Names{"a.jpg", "d.CR3"}));
  auto none = get_files_by_ids({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LibraryQueries, MarkMetadataPendingFillsOnlyEmptyFields) {
  {
    // The inner block ends the life of this connection before the files are read again below.
    auto conn = open_pooled_connection();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(mark_metadata_pending(**conn, lib.id("a.jpg"), "Title", "", "Ann", "", "keep?"));
    ASSERT_TRUE(mark_metadata_pending(**conn, lib.id("a.jpg"), "Other", "Head", "Bo", "", "no"));
  }
  auto files = load_folder_files(lib.folder("/lib/Photos"));
  ASSERT_TRUE(files);
  // Folder files come sorted by name, which puts a.jpg first; the check on the name guards the
  // ones that follow.
  const AFile& a = files->front();
  ASSERT_EQ(a.name, "a.jpg");
  EXPECT_TRUE(a.metadata_pending);
  EXPECT_EQ(a.e_title, "Title");
  EXPECT_EQ(a.e_headline, "Head");
  EXPECT_EQ(a.e_artist, "Ann");
  EXPECT_EQ(a.e_copyright, std::nullopt);
  EXPECT_EQ(a.comments, "keep?");
}

TEST_F(LibraryQueries, RefusalsOfThePoolComeBackInsideTheCommandMessage) {
  ASSERT_TRUE(begin_db_storage_migration());
  auto r = get_query_files(all_files(), 0, 10, lib.clock);
  // The migration has to end before the first ASSERT. A failing ASSERT returns from the test at
  // once and would leave the pool refusing connections in later tests of the same process.
  end_db_storage_migration();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error while getting query files: Database storage migration is in progress.");
}

}  // namespace
}  // namespace vyx::db::test
