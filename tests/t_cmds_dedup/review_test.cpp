// Reviewing the groups of a real scan: the listing's pages, orders and filters, the keep with
// its pair rule, one group's members and the overview.
#include <gtest/gtest.h>

#include "copy_library.hpp"
#include "t_config/config_store.hpp"
#include "t_dedup/review.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::dedup {
namespace {

using test::CopyLibrary;

std::vector<std::int64_t> ids_of(const Result<std::vector<DedupGroup>>& groups) {
  std::vector<std::int64_t> out;
  EXPECT_TRUE(groups) << groups.error();
  if (groups)
    for (const auto& g : *groups) out.push_back(g.id);
  return out;
}

class Review : public CopyLibrary {
 protected:
  std::vector<DedupGroupItem> items(std::int64_t group, bool raw_pairs = false) {
    auto r = dedup_group_items(group, raw_pairs);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<DedupGroupItem>{});
  }
  // A copy, not a reference: callers pass the list items() just made, which ends with the statement.
  DedupGroupItem item(const std::vector<DedupGroupItem>& list, std::int64_t file) {
    for (const auto& it : list)
      if (it.file_id == file) return it;
    ADD_FAILURE() << "no item " << file;
    return {};
  }
};

TEST_F(Review, ListingPagesOrdersAndFilters) {
  // Three copies of 4 bytes (12), two of 9 (18), two of 2 (4).
  for (int i = 0; i < 3; ++i) copy("t" + std::to_string(i), "tree");
  for (int i = 0; i < 2; ++i) copy("b" + std::to_string(i), "bigger123");
  for (int i = 0; i < 2; ++i) copy("s" + std::to_string(i), "sm");
  copy("alone", "alone");
  scan();
  const auto tree = group_of(1), big = group_of(4), small = group_of(6);
  // A group down to one item (its copies deleted since) is never listed.
  sql("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('x', 5, 2, 10, 1)");
  sql("INSERT INTO duplicate_group_items (group_id, file_id, is_keep) SELECT MAX(id), 8, 1 FROM duplicate_groups");

  struct Case {
    std::uint32_t page, size;
    std::string sort, filter;
    std::vector<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {7, 0, "size_desc", "", {big, tree, small}},  // size 0: everything, whatever the page
      {0, 1, "size_desc", "", {big}},               // page 0 is page 1
      {1, 1, "size_desc", "", {big}},
      {2, 2, "size_desc", "", {small}},
      {1, 0, "size_asc", "", {small, tree, big}},
      {1, 0, "count_desc", "all", {tree}},  // then the two of two, in either order
      {1, 0, "no such order", "", {big, tree, small}},
      {4294967295u, 4294967295u, "size_desc", "", {}},  // the offset in 64 bits
  };
  for (const auto& c : cases) {
    auto got = ids_of(list_dedup_groups({c.page, c.size, c.sort, c.filter, false}));
    if (c.sort == "count_desc") got.resize(1);
    EXPECT_EQ(got, c.want) << c.sort << " page " << c.page << " size " << c.size;
  }
  auto count_asc = ids_of(list_dedup_groups({1, 0, "count_asc", "", false}));
  ASSERT_EQ(count_asc.size(), 3u);
  EXPECT_EQ(std::set<std::int64_t>(count_asc.begin(), count_asc.begin() + 2), (std::set<std::int64_t>{big, small}));

  auto listed = list_dedup_groups({1, 1, "size_asc", "", false});
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->at(0).file_count, 2);
  EXPECT_EQ(listed->at(0).total_size, 4);
  EXPECT_EQ(listed->at(0).items.size(), 2u);
  EXPECT_EQ(listed->at(0).items[0].is_keep, 1);

  // A keep choice marks the group reviewed.
  ASSERT_TRUE(set_dedup_keep(tree, 3, false));
  EXPECT_EQ(keep_of(tree), 3);
  EXPECT_EQ(ids_of(list_dedup_groups({1, 0, "size_desc", "unreviewed", false})), (std::vector<std::int64_t>{big, small}));
  EXPECT_EQ(ids_of(list_dedup_groups({1, 0, "size_desc", "reviewed", false})), (std::vector<std::int64_t>{tree}));
}

TEST_F(Review, TheKeepFollowsThePairRule) {
  // Two identical Live Photos and a plain copy of the still; a plain group; a RAW+JPEG pair
  // whose JPEG has a plain copy.
  const auto v1 = copy("IMG_1.MOV", "video"), s1 = copy("IMG_1.HEIC", "still", "live_photo", v1);
  const auto v2 = copy("x/IMG_1.MOV", "video"), s2 = copy("x/IMG_1.HEIC", "still", "live_photo", v2);
  const auto plain_still = copy("y/still.heic", "still");
  const auto p1 = copy("p1.jpg", "plain"), p2 = copy("p2.jpg", "plain");
  const auto jpeg = copy("IMG_2.JPG", "jpeg half"), raw = copy("IMG_2.CR2", "raw", "raw_jpeg_pair", jpeg);
  const auto jpeg_copy = copy("z/copy.jpg", "jpeg half");
  (void)raw;
  scan();
  const auto stills = group_of(s1);
  ASSERT_EQ(group_of(s2), stills);
  ASSERT_EQ(group_of(plain_still), stills);
  ASSERT_EQ(keep_of(stills), s1);

  auto list = items(stills);
  EXPECT_FALSE(item(list, plain_still).can_set_keep);
  EXPECT_TRUE(item(list, s2).can_set_keep);
  EXPECT_TRUE(item(list, s2).can_delete);  // an identical pair stays kept
  EXPECT_TRUE(item(list, plain_still).can_delete);
  EXPECT_EQ(set_dedup_keep(stills, plain_still, false).error(), kPairKeepRequired);
  EXPECT_EQ(keep_of(stills), s1);
  EXPECT_EQ(value("SELECT reviewed FROM duplicate_groups WHERE id = " + std::to_string(stills)), 0);
  ASSERT_TRUE(set_dedup_keep(stills, s2, false));
  EXPECT_EQ(keep_of(stills), s2);

  const auto plain = group_of(p1);
  for (const auto& it : items(plain)) EXPECT_TRUE(it.can_set_keep && it.can_delete) << it.file_id;
  // A file of another group: refused, the keep as it was.
  EXPECT_EQ(set_dedup_keep(plain, s1, false).error(), kItemNotInGroup);
  EXPECT_EQ(keep_of(plain), p1);
  EXPECT_TRUE(items(9999).empty());

  // A Live Photo video put into a group (a scan keeps one only as the companion of a kept
  // owner): never deletable on its own.
  sql("INSERT INTO duplicate_group_items (group_id, file_id, is_keep, score) VALUES (" + std::to_string(plain) + ", " +
      std::to_string(v2) + ", 0, 0)");
  const auto& video = item(items(plain), v2);
  EXPECT_TRUE(video.is_live_photo_companion);
  EXPECT_FALSE(video.can_delete);

  // Pairs not grouped: the JPEG half is an ordinary copy that names its RAW file.
  const auto jpegs = group_of(jpeg);
  ASSERT_EQ(group_of(jpeg_copy), jpegs);
  list = items(jpegs, false);
  EXPECT_TRUE(item(list, jpeg).can_delete);
  EXPECT_EQ(item(list, jpeg).raw_pair_primary_id, std::optional<std::int64_t>(raw));
  EXPECT_FALSE(item(items(jpegs, true), jpeg).can_delete);  // grouped: protected

  // A row that cannot be loaded is still listed, without its file.
  sql("UPDATE afiles SET folder_id = 9999 WHERE id = " + std::to_string(p2));
  sql("PRAGMA foreign_keys = OFF");
  const auto& gone = item(items(plain), p2);
  EXPECT_FALSE(gone.file.has_value());
  EXPECT_FALSE(gone.can_delete);
}

TEST_F(Review, OverviewCountsWhatDeletingEveryCopyWouldFree) {
  const std::string mine = *config::load_current_library_id();
  auto empty = dedup_overview_blocking(mine, false);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(json::dump(*empty), R"({"total_groups":0,"total_files":0,"total_reclaimable_bytes":0,"pair_match_ids":[]})");

  // Plain copies 3 × 5 bytes; two identical Live Photos (still 5, video 7) and a third still of
  // the same content with another video: its group splits off.
  for (int i = 0; i < 3; ++i) copy("c" + std::to_string(i), "copy!");
  const auto v1 = copy("l1.mov", "video12"), s1 = copy("l1.heic", "still", "live_photo", v1);
  const auto v2 = copy("l2.mov", "video12"), s2 = copy("l2.heic", "still", "live_photo", v2);
  const auto v3 = copy("l3.mov", "other12"), s3 = copy("l3.heic", "still", "live_photo", v3);
  scan();
  auto o = dedup_overview_blocking(mine, false);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->total_groups, 2);
  // Two plain copies and the second still (its video with it, counted once).
  EXPECT_EQ(o->total_files, 3);
  EXPECT_EQ(o->total_reclaimable_bytes, 5 + 5 + 5 + 7);
  // Every still whose content another shares, whatever its video: the split one too.
  EXPECT_EQ(o->pair_match_ids, (std::vector<std::int64_t>{s1, s2, s3}));
  EXPECT_EQ(dedup_overview_blocking("another", false).error(), "Library changed");
}

}  // namespace
}  // namespace vyx::dedup
