// The page statement of every sort on a plain column reads the view in order through an index:
// a page at any depth then costs the rows it skips, never a sort of the whole library.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/runners.hpp"

namespace vyx::db::test {
namespace {

std::string page_plan(const QueryParams& p) {
  const QueryConditions conds = build_query_conditions(p);
  const std::string order = order_by_params_sql(p);
  const std::string sql = file_page_sql({conds.join_sql, conds.where_sql, false, order});
  auto c = open_pooled_connection();
  if (!c) return c.error();
  return query_plan(**c, sql);
}

TEST(PagePlans, EverySortOnAColumnReadsAnIndexInOrder) {
  EmptyLibrary lib;
  struct Sort {
    std::int64_t type;
    const char* index;  // what the file table is read through
  };
  // Sort 4 (size with the Live Photo video) and 7 (random by seed) are expressions of more than
  // one row or of the seed, which no index can hold.
  for (const Sort& s : {Sort{0, "idx_afiles_taken_date"}, Sort{1, "idx_afiles_created_at"},
                        Sort{2, "idx_afiles_modified_at"}, Sort{3, "idx_afiles_name_pinyin"},
                        Sort{5, "idx_afiles_width_height"}, Sort{6, "idx_afiles_duration"}, Sort{8, ""},
                        Sort{9, ""}}) {
    for (std::int64_t order : {0, 1}) {
      QueryParams p = all_files();
      p.sort_type = s.type;
      p.sort_order = order;
      const std::string plan = page_plan(p);
      const std::string scan = *s.index ? fmt::format("SCAN a USING INDEX {}", s.index) : std::string("SCAN a");
      EXPECT_NE(plan.find(scan + "\n"), std::string::npos) << "sort " << s.type << " order " << order << ":\n"
                                                            << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE FOR ORDER BY"), std::string::npos)
          << "sort " << s.type << " order " << order << ":\n"
          << plan;
    }
  }
}

}  // namespace
}  // namespace vyx::db::test
