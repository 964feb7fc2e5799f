// The group rebuild over hash rows written by the test: the splits by companion content, the
// companions' settling, the default keep order, the scope, and the rebuild's promise (every
// group has two members or more and exactly one keep) over random libraries.
#include <gtest/gtest.h>

#include <random>

#include "dedup_library.hpp"
#include "t_dedup/groups.hpp"

namespace vyx::dedup {
namespace {

using test::DedupLibrary;
using test::FileSpec;
using Items = std::map<std::int64_t, int>;

// Gives each test a new library and short ways to fill it. Tests add rows and hashes, call
// build(), and read the groups back through `lib`; no files are written, since the rebuild works
// from the database alone. The counter `n` keeps file names distinct across both helpers.
struct Rebuild : ::testing::Test {
  DedupLibrary lib;
  // No scope means the whole library, while an empty list means no files at all. The last two
  // arguments are swapped in the call below. A failed ASSERT leaves only this helper, so the test
  // itself goes on.
  void build(std::optional<std::vector<std::int64_t>> scope = std::nullopt, bool raw_pairs = false,
             std::optional<KeepRules> rules = std::nullopt) {
    auto built = build_duplicate_groups(lib.raw(), scope, rules, raw_pairs);
    ASSERT_TRUE(built) << built.error();
  }
  // A Live Photo: the still and its video with the given hashes (none: no hash row).
  std::int64_t live_photo(const std::string& still_hash, std::optional<std::string> video_hash,
                          std::int64_t* video_id = nullptr) {
    // The video goes in first because the still's row needs its id. A video therefore has a lower
    // id than its still.
    const auto v = lib.row("v" + std::to_string(++n), 100, {.file_type = 2});
    if (video_hash) lib.hash(v, *video_hash);
    const auto s = lib.row("s" + std::to_string(n), 10, {.media_subtype = "live_photo", .partner = v});
    lib.hash(s, still_hash);
    if (video_id) *video_id = v;
    return s;
  }
  std::int64_t plain(const std::string& hash, const FileSpec& spec = {}) {
    const auto id = lib.row("p" + std::to_string(++n), 10, spec);
    lib.hash(id, hash);
    return id;
  }
  int n = 0;
};

// The shared still hash is split by video hash into two parts of one member each, and a single
// file is no group.
TEST_F(Rebuild, IdenticalStillsWithDifferentVideosFormNoGroup) {
  live_photo("S", "V1");
  live_photo("S", "V2");
  build();
  EXPECT_TRUE(lib.groups().empty());
}

TEST_F(Rebuild, IdenticalLivePhotosLeaveOneGroupOfTheStills) {
  const auto s1 = live_photo("S", "V");
  const auto s2 = live_photo("S", "V");
  build();
  auto groups = lib.groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].hash, "S");
  // Neither still has dates, so the lower id is kept. The two videos share hash "V" but form no
  // group of their own, as they follow their stills.
  EXPECT_EQ(groups[0].items, (Items{{s1, 1}, {s2, 0}}));
  // Every member of a group that held a pair member before the companions left is recorded for
  // the review: the stills and the videos.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM dedup_component_matches"), 4);
}

TEST_F(Rebuild, StillsWhoseVideosHaveNoCurrentHashAreNotMatched) {
  std::int64_t changed_video = 0;
  live_photo("S", std::nullopt);
  live_photo("S", "V", &changed_video);
  // The second video changed since it was hashed: its row is not current.
  lib.exec("UPDATE afiles SET modified_at = 1 WHERE id = " + std::to_string(changed_video));
  build();
  EXPECT_TRUE(lib.groups().empty());

  // One such still among plain copies stays with them: one subgroup alone is no split.
  const auto s = live_photo("P", std::nullopt);
  const auto p1 = plain("P");
  const auto p2 = plain("P");
  build();
  auto groups = lib.groups();
  // The two stills with hash "S" are still in the library, so a count of one also shows that they
  // stay ungrouped.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].items, (Items{{s, 1}, {p1, 0}, {p2, 0}}));
}

// Having a taken date counts first, not which one is earlier; then comes the earlier creation. So
// twin (taken 900, created 3) ranks before late (taken 500, created 9), and none is last in spite
// of creation 1. early and twin tie on creation, and early, with the lower id and the earlier
// taken date, wins.
TEST_F(Rebuild, PlainCopiesKeepByTakenDateThenCreationThenId) {
  const auto none = plain("H", {.created_at = 1});
  const auto late = plain("H", {.taken_date = 500, .created_at = 9});
  const auto early = plain("H", {.taken_date = 100, .created_at = 3});
  const auto twin = plain("H", {.taken_date = 900, .created_at = 3});
  build();
  auto groups = lib.groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].items, (Items{{none, 0}, {late, 0}, {early, 1}, {twin, 0}}));
  // is_keep shows only the winner, so the full ranking is read from the scores. The best of four
  // members scores 4, and total_size counts the kept file too: 4 x 10 = 40.
  auto st = lib.raw().prepare("SELECT file_id FROM duplicate_group_items ORDER BY score DESC");
  std::vector<std::int64_t> order;
  while (*st->step()) order.push_back(*st->row().get<std::int64_t>(0));
  EXPECT_EQ(order, (std::vector<std::int64_t>{early, twin, late, none}));
  EXPECT_EQ(lib.count("SELECT CAST(MAX(score) AS INTEGER) FROM duplicate_group_items"), 4);
  EXPECT_EQ(lib.count("SELECT total_size FROM duplicate_groups"), 40);
}

TEST_F(Rebuild, AScopedRebuildRemovesTheOtherGroups) {
  const auto a1 = plain("A");
  const auto a2 = plain("A");
  plain("B");
  plain("B");
  build();
  ASSERT_EQ(lib.groups().size(), 2u);
  // A rebuild replaces the whole set of groups. Files outside the scope are not left as they were:
  // group "B" goes although its files and hashes are unchanged.
  build(std::vector<std::int64_t>{a1, a2});
  auto groups = lib.groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].hash, "A");
  build(std::vector<std::int64_t>{});
  EXPECT_TRUE(lib.groups().empty());
}

TEST_F(Rebuild, WithoutRawPairingTheJpegHalfIsAnOrdinaryFile) {
  const auto jpeg = plain("J", {.created_at = 5});
  const auto raw = lib.row("r.dng", 50, {.media_subtype = "raw_jpeg_pair", .partner = jpeg, .file_type = 3});
  lib.hash(raw, "R");
  const auto copy = plain("J", {.taken_date = 7, .created_at = 6});
  build(std::nullopt, false);
  // As an ordinary file the JPEG loses: the copy has a taken date, and that outweighs the JPEG's
  // earlier creation (5 against 6).
  EXPECT_EQ(lib.groups().at(0).items, (Items{{jpeg, 0}, {copy, 1}}));
  // Paired, the JPEG half is a pair member and comes first.
  build(std::nullopt, true);
  EXPECT_EQ(lib.groups().at(0).items, (Items{{jpeg, 1}, {copy, 0}}));
}

// Videos V1 and V2 split the four stills into two pairs. The part with the lowest id keeps the
// name "H", and the other adds its first member's id: if s3 is 6, it becomes "H:6".
TEST_F(Rebuild, ASplitOffGroupIsNamedAfterItsSourceAndFirstMember) {
  const auto s1 = live_photo("H", "V1");
  const auto s2 = live_photo("H", "V1");
  const auto s3 = live_photo("H", "V2");
  const auto s4 = live_photo("H", "V2");
  // The second run starts with the groups of the first in place and must give the same names and
  // members.
  for (int run = 0; run < 2; ++run) {
    build();
    auto groups = lib.groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].hash, "H");
    EXPECT_EQ(groups[0].items, (Items{{s1, 1}, {s2, 0}}));
    EXPECT_EQ(groups[1].hash, "H:" + std::to_string(s3));
    EXPECT_EQ(groups[1].items, (Items{{s3, 1}, {s4, 0}}));
  }
}

TEST_F(Rebuild, EveryGroupOfRandomLibrariesHasTwoMembersOrMoreAndOneKeep) {
  // The fixed seed and the plain modulo give the same libraries on every run and platform, which a
  // standard distribution would not promise. pick(n) answers 0 to n - 1.
  std::mt19937 gen(20261217);
  auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The album and its root folder stay, because row() still puts new files there.
    lib.exec("DELETE FROM file_hashes; DELETE FROM duplicate_groups; DELETE FROM afiles;");
    std::vector<std::int64_t> ids;
    const int files = 4 + pick(24);
    for (int i = 0; i < files; ++i) {
      const int kind = pick(6);
      FileSpec spec{.taken_date = pick(2) ? std::optional<std::int64_t>(pick(3)) : std::nullopt,
                    .created_at = pick(4)};
      // Kinds 4 and 5 link to any earlier file, so a partner may be shared, be no video, or have a
      // partner itself. The first file has nothing to link to and stays plain.
      if (kind >= 4 && !ids.empty()) {
        spec.media_subtype = kind == 4 ? "live_photo" : "raw_jpeg_pair";
        spec.partner = ids[pick(static_cast<int>(ids.size()))];
      }
      ids.push_back(lib.row("f" + std::to_string(i), 1 + pick(2), spec));
      // About one file in eight gets no hash. Four hash values for 4 to 27 files make shared
      // hashes common.
      if (pick(8)) lib.hash(ids.back(), "h" + std::to_string(pick(4)));
    }
    std::optional<std::vector<std::int64_t>> scope;
    // About a third of the rounds are scoped, each file being in with a chance of two in three, so
    // a pair can have one half outside the scope.
    if (pick(3) == 0) {
      scope.emplace();
      for (auto id : ids)
        if (pick(3)) scope->push_back(id);
    }
    std::optional<KeepRules> rules;
    if (pick(2)) rules = KeepRules{{}, DedupPreferFormat::ignore, static_cast<DedupPreferredDate>(pick(4)),
                                   DedupPreferredSize::ignore};
    build(scope, pick(2) == 1, rules);
    // The inner query lists the groups that break the promise; a sum other than 1 catches both no
    // keep and several. A group without items has no row to count here, hence the second query.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM (SELECT group_id FROM duplicate_group_items GROUP BY group_id "
                        "HAVING COUNT(*) < 2 OR SUM(is_keep) != 1)"),
              0);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM duplicate_groups WHERE id NOT IN "
                        "(SELECT group_id FROM duplicate_group_items)"),
              0);
  }
}

TEST_F(Rebuild, AFailureLeavesThePreviousGroups) {
  plain("A");
  plain("A");
  build();
  // Lets the rebuild get as far as writing members and then fail. It is called directly below
  // because build() expects success.
  lib.exec("CREATE TRIGGER no_items BEFORE INSERT ON duplicate_group_items BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto built = build_duplicate_groups(lib.raw(), std::nullopt, std::nullopt, false);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "refused");
  EXPECT_EQ(lib.groups().size(), 1u);
}

// The video is protected either way, the JPEG only when raw pairing is on. The link in the row is
// enough: the raw file has no hash here, yet its JPEG is still found.
TEST_F(Rebuild, ProtectedCompanionsFollowThePairing) {
  std::int64_t video = 0;
  live_photo("S", "V", &video);
  const auto jpeg = plain("J");
  const auto raw = lib.row("r.dng", 50, {.media_subtype = "raw_jpeg_pair", .partner = jpeg, .file_type = 3});
  auto unpaired = protected_companion_ids(lib.raw(), false);
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(*unpaired, (std::unordered_set<std::int64_t>{video}));
  auto paired = protected_companion_ids(lib.raw(), true);
  ASSERT_TRUE(paired);
  EXPECT_EQ(*paired, (std::unordered_set<std::int64_t>{video, jpeg}));
  (void)raw;
}

}  // namespace
}  // namespace vyx::dedup
