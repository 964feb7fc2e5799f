// The album-scope condition read from the joined folder and album gives the same files as the
// form that looks the album up for each file: on the fixture library plus albums that filter by
// kind and by image size, files of odd kinds and sizes, excluded folders and a folder whose album
// row is missing.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/grouping.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::db::test {
namespace {

class AlbumScopeForms : public ::testing::Test {
 protected:
  FixtureLibrary lib;

  std::int64_t album(const std::string& path, int kinds, int min_side, const std::string& excluded) {
    return lib.insert(fmt::format(
        "INSERT INTO albums (name, path, excluded_folders, file_types, small_image_filter) VALUES ('{0}', '{0}', '{1}', "
        "{2}, {3})",
        path, excluded, kinds, min_side));
  }
  std::int64_t folder(std::int64_t album_id, const std::string& path) {
    return lib.insert(
        fmt::format("INSERT INTO afolders (album_id, name, path) VALUES ({}, '{}', '{}')", album_id, path, path));
  }

  std::vector<std::string> visible(const std::string& condition) {
    auto c = sqlite::Connection::open(lib.db_path(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(c);
    auto st = c->prepare(fmt::format("SELECT a.id{} WHERE {} ORDER BY a.id", kFromFilesSql, condition));
    EXPECT_TRUE(st) << (st ? "" : st.error());
    std::vector<std::int64_t> ids;
    while (true) {
      auto has = st->step();
      EXPECT_TRUE(has);
      if (!has || !*has) break;
      ids.push_back(*st->row().get<std::int64_t>(0));
    }
    return lib.names(ids);
  }
};

TEST_F(AlbumScopeForms, SameFilesAsTheLookedUpForm) {
  // Images and raws only, with a side of at least 500 pixels.
  const std::int64_t sized = album("/lib/Sized", 1 | 4, 500, R"(["skip", "deep/er"])");
  const std::int64_t videos = album("/lib/Videos", 2, 0, "[]");
  const std::int64_t sized_root = folder(sized, "/lib/Sized");
  const std::int64_t skipped = folder(sized, "/lib/Sized/skip/inner");
  const std::int64_t deeper = folder(sized, "/lib/Sized/deep/er");
  const std::int64_t near_miss = folder(sized, "/lib/Sized/deep/error");
  const std::int64_t video_root = folder(videos, "/lib/Videos");
  const std::int64_t lost = folder(9999, "/lib/Lost");  // its album row is gone

  struct Case {
    const char* name;
    std::int64_t folder, type;
    std::optional<std::int64_t> width, height;
  };
  const Case cases[] = {
      {"big.jpg", sized_root, 1, 800, 600},      {"wide.jpg", sized_root, 1, 600, 100},
      {"tall.jpg", sized_root, 1, 100, 600},     {"small.jpg", sized_root, 1, 499, 499},
      {"nosize.jpg", sized_root, 1, {}, {}},     {"zero.jpg", sized_root, 1, 0, 300},
      {"small.CR3", sized_root, 3, 100, 100},
      {"big.CR3", sized_root, 3, 900, 900},    {"clip.mp4", sized_root, 2, 100, 100},
      {"odd.bin", sized_root, 0, 800, 800},      {"skipped.jpg", skipped, 1, 800, 800},
      {"deeper.jpg", deeper, 1, 800, 800},       {"near.jpg", near_miss, 1, 800, 800},
      {"v.mp4", video_root, 2, 10, 10},          {"v.jpg", video_root, 1, 4000, 3000},
      {"lost.jpg", lost, 1, 800, 800},
  };
  for (const Case& c : cases)
    lib.add_file({.name = c.name, .folder = c.folder, .type = c.type, .width = c.width, .height = c.height});

  const std::vector<std::string> looked_up = visible(in_album_scope_sql("a"));
  EXPECT_EQ(visible(in_joined_album_scope_sql()), looked_up);
  // Both forms keep and drop files for each reason above.
  for (const char* name : {"big.jpg", "wide.jpg", "tall.jpg", "nosize.jpg", "zero.jpg", "big.CR3", "near.jpg",
                           "v.mp4", "a.jpg"})
    EXPECT_NE(std::find(looked_up.begin(), looked_up.end(), name), looked_up.end()) << name;
  for (const char* name : {"small.jpg", "small.CR3", "clip.mp4", "odd.bin", "skipped.jpg", "deeper.jpg", "v.jpg",
                           "lost.jpg", "g.jpg"})
    EXPECT_EQ(std::find(looked_up.begin(), looked_up.end(), name), looked_up.end()) << name;
}

// The kind and size filter over every combination of odd values, against its plain reading: the
// kind in the album's mask, and a video, a file of unknown size or one side reaching the limit.
TEST(AlbumFileFilter, SameAnswerAsThePlainReading) {
  auto c = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec(
      "CREATE TABLE kinds(v); INSERT INTO kinds VALUES (NULL), (0), (1), (2), (3), (4), ('1');"
      "CREATE TABLE sides(v INTEGER); INSERT INTO sides VALUES (NULL), (-5), (0), (1), (499), (500), (501), (1e9),"
      " ('wide'), (x'01');"
      "CREATE TABLE limits(v); INSERT INTO limits VALUES (NULL), (-1), (0), (0.5), (500), ('500'), ('x');"
      "CREATE TABLE masks(v); INSERT INTO masks VALUES (NULL), (0), (1), (2), (4), (7);"
      "CREATE TABLE f AS SELECT k.v AS file_type, w.v AS width, h.v AS height"
      " FROM kinds k, sides w, sides h;"
      "CREATE TABLE al AS SELECT m.v AS file_types, l.v AS small_image_filter FROM masks m, limits l;"));
  const std::string plain =
      "((al.file_types & CASE f.file_type WHEN 1 THEN 1 WHEN 2 THEN 2 WHEN 3 THEN 4 ELSE 0 END) != 0"
      " AND (f.file_type = 2 OR IFNULL(f.width, 0) <= 0 OR IFNULL(f.height, 0) <= 0"
      " OR f.width >= COALESCE(al.small_image_filter, 0) OR f.height >= COALESCE(al.small_image_filter, 0)))";
  auto st = c->prepare(fmt::format("SELECT COUNT(*), SUM(({0}) IS NOT ({1})), SUM(COALESCE({1}, 0)) FROM f, al",
                                   album_file_filter_sql("f", "al"), plain));
  ASSERT_TRUE(st) << (st ? "" : st.error());
  ASSERT_TRUE(st->step());
  EXPECT_EQ(*st->row().get<std::int64_t>(0), 7 * 10 * 10 * 6 * 7);
  EXPECT_EQ(*st->row().get<std::int64_t>(1), 0);  // no combination answers differently
  EXPECT_GT(*st->row().get<std::int64_t>(2), 0);
}

// Without a join each file is one row, so the day groups count the same with or without
// DISTINCT; with the person join a file seen twice still counts once.
TEST_F(AlbumScopeForms, GroupSummariesCountEachFileOnce) {
  for (std::int64_t person : {std::int64_t{0}, std::int64_t{1}}) {
    QueryParams p = all_files();
    p.group_by = 2;
    p.person_id = person;
    const QueryConditions conds = build_query_conditions(p, lib.clock);
    const auto key = group_key_sql(p.group_by, p.calendar_sort);
    ASSERT_TRUE(key);
    auto groups = run_group_summaries(group_summaries_sql(*key, conds, group_order_params_sql(p)), conds.params);
    ASSERT_TRUE(groups) << groups.error();
    std::int64_t files = 0;
    for (const GroupSummary& g : *groups) files += g.count;
    auto ids = get_query_count_and_sum(p, lib.clock);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(files, ids->count) << "person " << person;
  }
}

}  // namespace
}  // namespace vyx::db::test
