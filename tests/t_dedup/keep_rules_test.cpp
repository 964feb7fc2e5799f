// The keep rules: the order of the rule key's fields, and the engine over duplicate and similar
// groups of a small library, writing only the groups whose keep changes.
#include <gtest/gtest.h>

#include "dedup_library.hpp"
#include "t_dedup/keep_engine.hpp"

namespace vyx::dedup {
namespace {

using test::DedupLibrary;
using test::FileSpec;

// Called without arguments, this yields rules where only the creation date decides, earliest
// first, so a test names just the preferences it is about. Folder ids are listed in order of
// preference.
KeepRules rules(std::vector<std::int64_t> folders = {}, DedupPreferFormat format = DedupPreferFormat::ignore,
                DedupPreferredDate date = DedupPreferredDate::created_earliest,
                DedupPreferredSize size = DedupPreferredSize::ignore) {
  return KeepRules{std::move(folders), format, date, size};
}

// Each case: an item better in one field than a plain one, placed after it in its group (the
// last field points the other way); the better one must come first.
TEST(KeepRuleKey, ComparesInItsFieldOrder) {
  // The key takes the folder paths beside the rules, so this test needs no database. The item
  // below lies in the second folder, which must still rank ahead of an item in none.
  const std::vector<std::string> folders{"/lib/keep", "/lib/second"};
  const auto r = rules({1, 2}, DedupPreferFormat::jpeg_heic, DedupPreferredDate::created_earliest,
                       DedupPreferredSize::largest_dimensions);
  // Every other item is built from this one by changing only what its case is about, so a
  // difference between two keys comes from that field alone.
  RuleItem weak{.path = "/lib/other/z.png", .file_type = 1, .width = 0, .height = 0};
  struct Case {
    const char* name;
    RuleItem better;
    std::size_t better_pos, worse_pos;
  };
  RuleItem pair = weak;
  pair.pair_member = true;
  RuleItem in_folder = weak;
  in_folder.path = "/lib/second/z.png";
  RuleItem heic = weak;
  heic.format_label = "heic";
  RuleItem sized = weak;
  sized.width = 10;
  sized.height = 10;
  RuleItem larger = sized;
  larger.width = 20;
  // The better item sits at position 5 and the worse at 0, so if the tested field were ignored,
  // position would put the worse one first. The last case compares equal items, where position 0
  // must win.
  const Case cases[] = {{"pair member", pair, 5, 0},    {"preferred folder", in_folder, 5, 0},
                        {"format", heic, 5, 0},         {"known size", sized, 5, 0},
                        {"larger size", larger, 5, 0},  {"position", weak, 0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The larger item needs a rival whose size is also known. Against the plain item the
    // known-size field would already decide, and the size itself would go untested.
    const RuleItem& worse = std::string_view(c.name) == "larger size" ? sized : weak;
    EXPECT_LT(keep_rule_key(true, r, folders, c.better, c.better_pos), keep_rule_key(true, r, folders, worse, c.worse_pos));
  }
  // Duplicate groups: format and size never count.
  EXPECT_EQ(keep_rule_key(false, r, folders, heic, 0), keep_rule_key(false, r, folders, larger, 0));
  // Dates: present before missing, earliest or latest first.
  RuleItem old_item{.created_at = 10, .modified_at = 90};
  // Its creation date is later than the old item's (20 against 10) but its modification date is
  // earlier (80 against 90), so a rule that read the wrong date would turn the order round.
  RuleItem new_item{.created_at = 20, .modified_at = 80};
  RuleItem undated{};
  EXPECT_LT(date_rule_key(DedupPreferredDate::created_earliest, old_item),
            date_rule_key(DedupPreferredDate::created_earliest, new_item));
  EXPECT_LT(date_rule_key(DedupPreferredDate::created_latest, new_item),
            date_rule_key(DedupPreferredDate::created_latest, old_item));
  EXPECT_LT(date_rule_key(DedupPreferredDate::modified_earliest, new_item),
            date_rule_key(DedupPreferredDate::modified_earliest, old_item));
  // The dated item here is the one that loses to the newer item under this same rule, and it still
  // comes before an item without dates.
  EXPECT_LT(date_rule_key(DedupPreferredDate::created_latest, old_item),
            date_rule_key(DedupPreferredDate::created_latest, undated));
  EXPECT_EQ(normalize_path_separators("C:\\a\\b/c"), "C:/a/b/c");
}

TEST(KeepRuleKey, DimensionsAreCappedInsteadOfOverflowing) {
  const auto r = rules({}, DedupPreferFormat::ignore, DedupPreferredDate::created_earliest,
                       DedupPreferredSize::largest_dimensions);
  RuleItem huge{.width = std::numeric_limits<std::int64_t>::max(), .height = 3};
  // One unusable side is enough to make the whole size unknown, even though the height is a valid
  // 3. Unknown sorts as 1, behind items of known size.
  RuleItem negative{.width = -5, .height = 3};
  // Sizes are stored negated so that the larger one sorts first. The greatest 64-bit value
  // combined with a height of 3 does not fit, so it is capped at that greatest value, whose
  // negation still fits.
  EXPECT_EQ(std::get<4>(keep_rule_key(true, r, {}, huge, 0)), -std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(std::get<3>(keep_rule_key(true, r, {}, negative, 0)), 1);  // unknown
}

// Groups are written straight into the tables instead of by a scan, so a test can choose which
// member is the current keep before the rules run.
struct Engine : ::testing::Test {
  DedupLibrary lib;
  // `keep` is an index into `members`, not a file id. Scores fall in listed order, 3, 2, 1 for
  // three members, whichever of them is the keep.
  std::int64_t group(const std::vector<std::int64_t>& members, std::size_t keep = 0) {
    lib.exec("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('h" +
             std::to_string(++groups) + "', 1, 2, 2, 1)");
    // The id has to be read here, because the item inserts that follow move the connection's last
    // row id on.
    const auto g = lib.raw().last_insert_rowid();
    for (std::size_t i = 0; i < members.size(); ++i)
      lib.exec(fmt::format("INSERT INTO duplicate_group_items (group_id, file_id, is_keep, score) VALUES ({}, {}, {}, {})",
                           g, members[i], i == keep ? 1 : 0, members.size() - i));
    return g;
  }
  // All similar groups of a test share one scan row under the scope key "scope", inserted on first
  // use. The first member starts as both representative and keep.
  std::int64_t similar_group(const std::vector<std::int64_t>& members) {
    if (!scan) {
      lib.exec("INSERT INTO similarity_scans (scope_key, source_version, status, created_at) VALUES ('scope', 1, 'finished', 1)");
      scan = lib.raw().last_insert_rowid();
    }
    lib.exec(fmt::format("INSERT INTO similarity_groups (scan_id, representative_file_id, file_count) VALUES ({}, {}, {})",
                         scan, members[0], members.size()));
    const auto g = lib.raw().last_insert_rowid();
    for (std::size_t i = 0; i < members.size(); ++i)
      lib.exec(fmt::format("INSERT INTO similarity_group_items (group_id, file_id, score, is_keep) VALUES ({}, {}, 1, {})",
                           g, members[i], i == 0 ? 1 : 0));
    return g;
  }
  // The counting helper reads a file id here: it returns the query's single number. The result is
  // meaningful only while a group has exactly one keep.
  std::int64_t keep_of(std::int64_t g, const char* table = "duplicate_group_items") {
    return lib.count(fmt::format("SELECT file_id FROM {} WHERE group_id = {} AND is_keep = 1", table, g));
  }
  // Without a scope the duplicate groups are processed, with one the similar groups of that scope.
  // A failure is reported and returns -1, which no expected number of changed groups equals.
  std::int64_t apply(const KeepRules& r, std::optional<std::string> scope = std::nullopt) {
    auto changed = apply_keep_rules(lib.raw(), scope, r, false);
    EXPECT_TRUE(changed) << changed.error();
    return changed.value_or(-1);
  }
  // The path is stored exactly as given and no folder is made on disk, so a test can store
  // backslashes or a trailing separator.
  std::int64_t folder_row(const std::string& stored) {
    lib.exec(fmt::format("INSERT INTO afolders (album_id, name, path) VALUES (1, 'f', '{}')", stored));
    return lib.raw().last_insert_rowid();
  }
  int groups = 0;
  std::int64_t scan = 0;
};

TEST_F(Engine, WithoutPreferencesDatesDecideAndATieKeepsTheCurrentKeep) {
  const auto a = lib.row("a", 1, {.created_at = 5});
  const auto b = lib.row("b", 1, {.created_at = 5});
  const auto c = lib.row("c", 1, {.created_at = 5});
  // The current keep is b, not the first-listed and higher-scored a. With equal dates it must
  // stay, so neither list order nor score may break the tie.
  const auto tied = group({a, b, c}, 1);
  const auto d = lib.row("d", 1, {.created_at = 9});
  const auto e = lib.row("e", 1, {.created_at = 2});
  // The keep starts at d, created at 9, and must move to e, created at 2. This is the one change
  // the first run reports.
  const auto dated = group({d, e});
  // Writes are counted per group touched.
  lib.exec("CREATE TEMP TABLE touched (group_id INTEGER); CREATE TEMP TRIGGER count_updates AFTER UPDATE ON "
           "duplicate_group_items BEGIN INSERT INTO touched VALUES (NEW.group_id); END;");
  EXPECT_EQ(apply(rules()), 1);
  EXPECT_EQ(keep_of(tied), b);
  EXPECT_EQ(keep_of(dated), e);
  // Groups are counted distinctly because moving a keep can update more than one row of the same
  // group.
  EXPECT_EQ(lib.count("SELECT COUNT(DISTINCT group_id) FROM touched"), 1);
  EXPECT_EQ(lib.count(fmt::format("SELECT COUNT(*) FROM touched WHERE group_id != {}", dated)), 0);
  // Nothing changes the second time: nothing is written.
  lib.exec("DELETE FROM touched");
  EXPECT_EQ(apply(rules()), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM touched"), 0);
}

TEST_F(Engine, APairMemberWinsOverThePreferredFolder) {
  const auto preferred = lib.folder("preferred");
  const auto video = lib.row("IMG.MOV", 5, {.file_type = 2});
  // Everything but the pairing favours the copy: an earlier date, the preferred folder and being
  // the current keep. The partner video is what makes this still a pair member.
  const auto still = lib.row("IMG.HEIC", 1, {.created_at = 9, .media_subtype = "live_photo", .partner = video});
  const auto copy = lib.row("IMG.HEIC", 1, {.created_at = 1, .folder = preferred});
  const auto g = group({still, copy}, 1);
  apply(rules({preferred}));
  EXPECT_EQ(keep_of(g), still);
}

TEST_F(Engine, APreferredFolderMatchesWholeNamesAfterNormalizing) {
  // Stored with backslashes and a trailing one, this path must still match the files under
  // /lib/keep/sub.
  const auto pref = folder_row("\\lib\\keep\\");
  const auto inside = folder_row("/lib/keep/sub");
  // This path begins with the text /lib/keep but is a different folder name, so a plain prefix
  // comparison would wrongly accept it.
  const auto sibling = folder_row("/lib/keeper");
  const auto cased = folder_row("/lib/Keep");
  // Created last of the three, this file can win only through its folder.
  const auto in = lib.row("a.jpg", 1, {.created_at = 9, .folder = inside});
  const auto sib = lib.row("a.jpg", 1, {.created_at = 2, .folder = sibling});
  const auto cas = lib.row("a.jpg", 1, {.created_at = 3, .folder = cased});
  const auto g1 = group({sib, cas, in}, 0);
  const auto g2 = group({cas, sib}, 0);
  apply(rules({pref}));
  EXPECT_EQ(keep_of(g1), in);
  EXPECT_EQ(keep_of(g2), sib);  // neither is in the folder: the earliest created
}

TEST_F(Engine, AMissingCreationDateLosesToAnyDate) {
  const auto undated = lib.row("a", 1, {});
  const auto late = lib.row("b", 1, {.created_at = 999});
  const auto g = group({undated, late}, 0);
  apply(rules());
  EXPECT_EQ(keep_of(g), late);
}

TEST_F(Engine, SimilarGroupsWeighDimensionsAndFormat) {
  // Earliest, biggest in bytes and 4000 high, but without a width its size is unknown, so it falls
  // behind both files of known size.
  const auto no_width = lib.row("a.jpg", 900, {.created_at = 1, .height = 4000});
  const auto small = lib.row("b.jpg", 100, {.created_at = 2, .width = 10, .height = 10});
  const auto large = lib.row("c.jpg", 50, {.created_at = 3, .width = 100, .height = 100});
  const auto dims = similar_group({no_width, small, large});
  // The PNG leads in date and dimensions, so only the format preference can move the keep to the
  // HEIC. That one has no format label and is recognised by its extension.
  const auto png = lib.row("d.png", 999, {.created_at = 1, .width = 5000, .height = 5000, .format_label = "PNG"});
  const auto heic = lib.row("e.heic", 1, {.created_at = 9, .width = 10, .height = 10});
  const auto fmt_group = similar_group({png, heic});
  apply(rules({}, DedupPreferFormat::ignore, DedupPreferredDate::created_earliest, DedupPreferredSize::largest_dimensions),
        "scope");
  EXPECT_EQ(keep_of(dims, "similarity_group_items"), large);
  // The representative must follow the keep. It started as the first member, the file without a
  // width.
  EXPECT_EQ(lib.count(fmt::format("SELECT representative_file_id FROM similarity_groups WHERE id = {}", dims)), large);
  apply(rules({}, DedupPreferFormat::jpeg_heic, DedupPreferredDate::created_earliest,
              DedupPreferredSize::largest_dimensions),
        "scope");
  EXPECT_EQ(keep_of(fmt_group, "similarity_group_items"), heic);
  // The same preference over a duplicate group of the two changes nothing: its members are equal.
  const auto dup = group({png, heic}, 0);
  apply(rules({}, DedupPreferFormat::jpeg_heic));
  // With format left out, the creation dates decide, and the PNG's 1 is ahead of the HEIC's 9.
  EXPECT_EQ(keep_of(dup), png);
  // Another scope's groups are not touched; an empty scope key is refused.
  EXPECT_EQ(apply(rules(), "elsewhere"), 0);
  auto refused = apply_keep_rules(lib.raw(), std::string(), rules(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMissingSimilarScope);
}

TEST_F(Engine, AFolderThatNoLongerExistsIsSkipped) {
  const auto first = lib.folder("first");
  const auto second = lib.folder("second");
  const auto in_first = lib.row("a", 1, {.created_at = 1, .folder = first});
  const auto in_second = lib.row("a", 1, {.created_at = 5, .folder = second});
  const auto g = group({in_first, in_second}, 0);
  // The unknown id comes first and must not stop the ids after it from ranking. The second folder
  // then beats the first, although the file in the first is older and the current keep.
  apply(rules({999999, second, first}));
  EXPECT_EQ(keep_of(g), in_second);
}

TEST(KeepRuleFormats, JpegAndHeifExtensions) {
  for (const char* p : {"a.JPG", "b.jpeg", "c.Jpe", "d.jfif"}) EXPECT_TRUE(is_jpeg_extension(p)) << p;
  for (const char* p : {"a.HEIC", "b.heif", "c.hif"}) EXPECT_TRUE(is_heif_extension(p)) << p;
  // A bare "jpg" has no dot and so no extension, and in "dir.jpg/file" the dot belongs to the
  // folder.
  for (const char* p : {"a.png", "jpg", "dir.jpg/file", ""}) {
    EXPECT_FALSE(is_jpeg_extension(p)) << p;
    EXPECT_FALSE(is_heif_extension(p)) << p;
  }
}

}  // namespace
}  // namespace vyx::dedup
