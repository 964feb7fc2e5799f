// What the view walks know of the library's indexes agrees with what SQLite does with them: for
// every sort, an index holds the order exactly when SQLite reads it from one without sorting;
// for every filter, one of its conditions is searchable exactly when SQLite searches an index
// for it; and the narrow walk index holds a walk's columns exactly when SQLite reads that index
// alone. SQLite's plan is the oracle here only; the program decides without it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/view_indexes.hpp"

namespace vyx::db::test {
namespace {

using view_walk::FileIndexes;

// A fresh library, a connection to it and what the walks know of its indexes.
class ViewIndexes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(indexes) << indexes.error();
  }
  EmptyLibrary lib;
  Result<PooledConnection> conn = open_pooled_connection();
  Result<FileIndexes> indexes = conn ? FileIndexes::read(**conn) : Result<FileIndexes>(fail(conn.error()));
};

TEST_F(ViewIndexes, AnIndexHoldsTheOrderExactlyWhenSQLiteReadsItFromOne) {
  for (std::int64_t sort = 0; sort <= 9; ++sort) {
    for (std::int64_t dir : {0, 1}) {
      const std::vector<OrderTerm> terms = order_terms(sort, dir, 17);
      std::vector<std::string_view> keys;
      bool bare = terms.back().expr == "a.id";
      for (std::size_t k = 0; k + 1 < terms.size(); ++k) {
        bare = bare && terms[k].columns.size() == 1 && terms[k].expr == "a." + std::string(terms[k].columns[0]);
        if (bare) keys.push_back(terms[k].columns[0]);
      }
      const bool ours = bare && !keys.empty() && indexes->holds_order(keys);
      const std::string plan =
          query_plan(**conn, "SELECT a.id FROM afiles a ORDER BY " + order_by_sql(sort, dir, 17), {});
      const bool sqlites = plan.find("USING COVERING INDEX") != std::string::npos &&
                           plan.find("TEMP B-TREE") == std::string::npos;
      // An order by the id alone is the table's own (no index, nothing sorted).
      if (keys.empty() && bare) continue;
      EXPECT_EQ(ours, sqlites) << "sort " << sort << " dir " << dir << ":\n" << plan;
    }
  }
}

TEST_F(ViewIndexes, FiltersAreSearchedAndWalkColumnsCoveredAsSQLiteDoes) {
  struct Case {
    const char* name;
    void (*set)(QueryParams&);
  };
  const Case cases[] = {
      {"no filter", [](QueryParams&) {}},
      {"rating", [](QueryParams& p) { p.rating = 4; }},
      {"rated", [](QueryParams& p) { p.rating = -2; }},
      {"unrated", [](QueryParams& p) { p.rating = 0; }},
      {"favourite", [](QueryParams& p) { p.is_favorite = true; }},
      {"videos", [](QueryParams& p) { p.search_file_type = 2; }},
      {"images and raw", [](QueryParams& p) { p.search_file_type = 5; }},
      {"flag", [](QueryParams& p) { p.culling_flag = 1; }},
      {"name", [](QueryParams& p) { p.search_file_name = "beach"; }},
      {"taken between", [](QueryParams& p) { p.start_date = 1000; p.end_date = 2000; }},
      {"created between", [](QueryParams& p) { p.start_date = 1000; p.end_date = 2000; p.calendar_sort = 2; }},
      {"camera", [](QueryParams& p) { p.make = "Canon"; }},
      {"camera and model", [](QueryParams& p) { p.make = "Canon"; p.model = "R5"; }},
      {"place", [](QueryParams& p) { p.location_admin1 = "Bavaria"; p.location_name = "Munich"; }},
      {"tag", [](QueryParams& p) { p.tag_id = 3; }},
      {"folder", [](QueryParams& p) { p.search_folder = "/lib/Photos"; }},
      {"rating and name", [](QueryParams& p) { p.rating = 3; p.search_file_name = "x"; }},
  };
  for (const Case& c : cases) {
    QueryParams p = all_files();
    c.set(p);
    const QueryConditions conds = build_query_conditions(p);
    ASSERT_TRUE(conds.filter_sql) << c.name;
    const std::string from =
        std::string(" FROM afiles a") + (conds.filter_reads_folder ? " LEFT JOIN afolders b ON a.folder_id = b.id" : "");
    const auto& searched = conds.filter_search_columns;
    const bool ours = std::any_of(searched.begin(), searched.end(), [&](std::string_view col) {
      return indexes->searchable(col);
    });
    const std::string plan = query_plan(**conn, "SELECT a.id" + from + *conds.filter_sql, conds.params);
    const bool sqlites = plan.find("SEARCH a ") != std::string::npos;
    EXPECT_EQ(ours, sqlites) << c.name << ":\n" << plan;

    std::vector<std::string_view> reads = {"id", "folder_id", "file_type", "size", "taken_date"};
    reads.insert(reads.end(), conds.filter_columns.begin(), conds.filter_columns.end());
    const bool covers = indexes->covers(view_walk::kWalkIndex, reads);
    const std::string walk = query_plan(**conn,
                                     fmt::format("SELECT a.id, a.folder_id, a.file_type, a.size, a.taken_date FROM afiles a"
                                                 " INDEXED BY {}{}{}",
                                                 view_walk::kWalkIndex, from.substr(14), *conds.filter_sql),
                                     conds.params);
    EXPECT_EQ(covers, walk.find(fmt::format("USING COVERING INDEX {}", view_walk::kWalkIndex)) != std::string::npos)
        << c.name << ":\n" << walk;
  }
}

TEST(ViewIndexesRead, AMissingIndexIsKnownMissing) {
  EmptyLibrary lib;
  lib.exec("DROP INDEX idx_afiles_view_columns");
  auto conn = open_pooled_connection();
  ASSERT_TRUE(conn) << conn.error();
  auto indexes = FileIndexes::read(**conn);
  ASSERT_TRUE(indexes) << indexes.error();
  EXPECT_EQ(indexes->find(view_walk::kWalkIndex), nullptr);
  EXPECT_FALSE(indexes->covers(view_walk::kWalkIndex, {"id"}));
  const auto* timeline = indexes->find(view_walk::kTimelineWalkIndex);
  ASSERT_NE(timeline, nullptr);
  EXPECT_TRUE(timeline->partial);
  EXPECT_EQ(timeline->columns.front(), "taken_date");
  EXPECT_TRUE(indexes->covers(view_walk::kTimelineWalkIndex, {"taken_date", "id", "size", "live_photo_video_id"}));
  EXPECT_FALSE(indexes->covers(view_walk::kTimelineWalkIndex, {"name"}));
}

}  // namespace
}  // namespace vyx::db::test
