/*
 * Exercises the record that a thumbnail cache move leaves behind and the recovery that reads it
 * after an interruption. The fixture lays out a half-done move with one tree still at the source,
 * one already placed in the target and one in the staging folder. Recovery goes forward or back
 * depending on which root it is told is in use. Forward deletes the old copies, back deletes the
 * new ones, and a record that fails a check must change nothing on disk.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cache_move_fixture.hpp"

namespace vyx::cache {
namespace {

namespace fs = std::filesystem;

// The part after the prefix is a well-formed UUID, so the checks on the stage name accept the
// fixture's own staging folder.
constexpr std::string_view kJournalTestStage = ".vyx-cache-migration-0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

class CacheJournal : public test::ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    local_ = root();
    target_ = home_.path() / "drive" / "vyx-thumbnail-cache";
    pictures_ = home_.path() / "Pictures";
    // The holiday picture stands for the user's own files, which lie outside both cache roots and
    // must survive every test.
    for (auto p : {local_ / "default" / "1" / "aa" / "old.jpg", target_ / "default" / "1" / "aa" / "new.jpg",
                   target_ / kJournalTestStage / "default" / "2" / "bb" / "staged.jpg",
                   pictures_ / "2024" / "05" / "holiday.jpg"})
      write(p, test::jpeg_bytes(3));
  }
  // Nothing is checked here, so tests can also write records that recovery must refuse.
  std::string journal_text(const std::string& source, const std::string& target, std::string_view stage,
                           const std::vector<std::string>& trees) {
    return write_journal(MigrationJournal{source, target, std::string(stage), trees});
  }
  void put_journal(const std::string& text) { testkit::write_file(target_ / kJournalName, text); }
  // The second argument decides the direction: the target as the root in use means finishing, the
  // old local root means rolling back. When finishing, a source outside the list in the third
  // argument is refused.
  Result<std::vector<std::string>> finish() { return recover_interrupted_cache_migration(target_, target_, {local_}); }
  Result<std::vector<std::string>> roll_back() { return recover_interrupted_cache_migration(target_, local_, {local_}); }

  fs::path local_, target_, pictures_;
};

TEST_F(CacheJournal, WrittenCompactInKeyOrderAndReadInBothForms) {
  MigrationJournal j{"/a", "/b", std::string(kJournalTestStage), {"default/1", "x/2"}};
  std::string text = write_journal(j);
  // Doubled braces in the format string stand for single ones in the text.
  EXPECT_EQ(text, fmt::format(R"({{"source":"/a","target":"/b","stage":"{}","trees":["default/1","x/2"]}})",
                              kJournalTestStage));
  // Keys may come in a different order, and the unknown key "extra" is ignored.
  auto object = parse_journal(R"({"trees":[],"stage":"s","extra":{"k":1},"target":"/b","source":"/a"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->target, "/b");
  // In the array form position gives the meaning: source, target, stage, trees.
  auto array = parse_journal(R"(["/a","/b","s",["default/1"]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->trees, std::vector<std::string>{"default/1"});
  EXPECT_EQ(read_journal_trees(*array), std::vector<fs::path>{fs::path("default/1")});
}

TEST_F(CacheJournal, StageNamesTakeAUuidInItsFourTextForms) {
  const std::string u = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  std::string plain = u;
  std::erase(plain, '-');
  // Accepted are the hyphenated form, the same digits without hyphens, the braced form and the
  // urn:uuid: form. Capital hex digits pass too.
  for (const std::string& ok : {u, plain, "{" + u + "}", "urn:uuid:" + u, std::string("0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B")})
    EXPECT_TRUE(is_stage_name(std::string(kStagePrefix) + ok)) << ok;
  // Each entry is a near miss: one digit too many, a brace left open, a urn without hyphens,
  // nothing after the prefix. Cutting u to 35 characters and adding "g" keeps the right length but
  // ends in a character that is not hex.
  for (const std::string& bad : {std::string("not-a-uuid"), u + "0", "{" + u, "urn:uuid:" + plain, std::string(),
                                 u.substr(0, 35) + "g", "../" + u})
    EXPECT_FALSE(is_stage_name(std::string(kStagePrefix) + bad)) << bad;
  EXPECT_FALSE(is_stage_name(u)) << "the prefix is required";
}

// Every refused record leaves every folder exactly as it was.
TEST_F(CacheJournal, RefusedRecordsDeleteNothing) {
  const std::string target = target_.string(), local = local_.string();
  // The brackets are balanced, so the text is complete JSON and its depth is what sets it apart
  // from the malformed case.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool finish_mode;
    std::string message;  // a prefix for the parser's texts
  };
  // The parser's own words follow this prefix, which is why the loop compares with starts_with and
  // not for equality.
  const std::string unsafe(kUnsafeJournal), invalid = "Invalid cache migration record; original cache is unchanged: ";
  std::vector<Case> cases = {
      {"a target other than its folder", [&] { put_journal(journal_text(local, local, kJournalTestStage, {"default/1"})); }, false, unsafe},
      {"a relative source", [&] { put_journal(journal_text("cache", target, kJournalTestStage, {"default/1"})); }, false, unsafe},
      {"source equal to target with trees", [&] { put_journal(journal_text(target, target, kJournalTestStage, {"default/1"})); }, true, unsafe},
      {"a stage that is no UUID", [&] { put_journal(journal_text(local, target, ".vyx-cache-migration-x", {})); }, false, unsafe},
      {"a stage outside the root", [&] { put_journal(journal_text(local, target, "../../Pictures", {})); }, false, unsafe},
      {"a tree of three parts", [&] { put_journal(journal_text(local, target, kJournalTestStage, {"default/1/aa"})); }, false, unsafe},
      {"a non-numeric album", [&] { put_journal(journal_text(local, target, kJournalTestStage, {"default/x"})); }, false, unsafe},
      {"a tree leaving the root", [&] { put_journal(journal_text(local, target, kJournalTestStage, {"../1"})); }, false, unsafe},
      {"a foreign source when finishing",
       [&] { put_journal(journal_text(pictures_.string(), target, kJournalTestStage, {"2024/05"})); }, true, unsafe},
      {"nested source and root",
       [&] { put_journal(journal_text((target_ / "inner").string(), target, kJournalTestStage, {"default/1"})); }, false,
       std::string(kNestedCacheLocation)},
      {"a pending folder", [&] { fs::create_directory(target_ / kPendingJournalName); }, false, std::string(kInvalidPendingJournal)},
      {"a linked record",
       [&] { fs::create_symlink(pictures_ / "2024" / "05" / "holiday.jpg", target_ / kJournalName); }, false,
       std::string(kLinkedJournal)},
      {"malformed text", [&] { put_journal("{\"source\":"); }, false, invalid},
      {"129 levels deep", [&] { put_journal(deep); }, false, invalid},
      {"a missing key", [&] { put_journal(R"({"source":"/a","target":"/b","trees":[]})"); }, false, invalid + "missing field `stage`"},
      {"a linked staging folder",
       [&] {
         // The staging folder is moved aside and replaced by a link of the same name. The record
         // itself is then valid, and only a look at the folder on disk can refuse it.
         put_journal(journal_text(local, target, kJournalTestStage, {"default/2"}));
         fs::rename(target_ / kJournalTestStage, home_.path() / "moved-stage");
         fs::create_directory_symlink(home_.path() / "moved-stage", target_ / kJournalTestStage);
       },
       false, std::string(kLinkedStage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The snapshot is taken after arrange(), so the refused record is part of the comparison and
    // has to stay as well.
    auto before = test::cache_move_snapshot(home_.path());
    auto r = c.finish_mode ? finish() : roll_back();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    EXPECT_EQ(test::cache_move_snapshot(home_.path()), before);
    EXPECT_TRUE(fs::exists(pictures_ / "2024" / "05" / "holiday.jpg"));
    // Most cases leave only one of the two entries, and the error code overload lets the missing
    // one pass. For a link, remove() deletes the link and not the picture behind it.
    std::error_code ec;
    fs::remove(target_ / kJournalName, ec);
    fs::remove(target_ / kPendingJournalName, ec);
    // Puts the real staging folder back. The link has to go first, because a folder cannot be
    // renamed onto it.
    if (fs::is_symlink(target_ / kJournalTestStage)) {
      fs::remove(target_ / kJournalTestStage);
      fs::rename(home_.path() / "moved-stage", target_ / kJournalTestStage);
    }
  }
}

TEST_F(CacheJournal, RollingBackRemovesPlacedAndStagedCopiesOnly) {
  // The array form; "default/1" reached its place, "default/2" is still in staging.
  put_journal(fmt::format(R"(["{}","{}","{}",["default/1","default/2"]])", local_.string(), target_.string(),
                          kJournalTestStage));
  // The pending record holds no readable JSON, yet it does not block the recovery and is deleted
  // along with the main one.
  testkit::write_file(target_ / kPendingJournalName, "half");
  auto r = roll_back();
  ASSERT_TRUE(r) << r.error();
  // The returned list names old copies that were kept, and a rollback has none to report.
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(fs::exists(target_ / "default")) << "the tree and then its emptied library folder";
  EXPECT_FALSE(fs::exists(target_ / kJournalTestStage));
  EXPECT_FALSE(fs::exists(target_ / kJournalName));
  EXPECT_FALSE(fs::exists(target_ / kPendingJournalName));
  EXPECT_TRUE(fs::exists(local_ / "default" / "1" / "aa" / "old.jpg")) << "the source is never touched";

  // A lone pending record is simply deleted.
  testkit::write_file(target_ / kPendingJournalName, "half");
  ASSERT_TRUE(roll_back());
  EXPECT_FALSE(fs::exists(target_ / kPendingJournalName));
}

TEST_F(CacheJournal, FinishingDeletesOldCopiesAndKeepsOnesBehindALink) {
  write(local_ / "second" / "4" / "cc" / "old.jpg", test::jpeg_bytes(3));
  put_journal(journal_text(local_.string(), target_.string(), kJournalTestStage, {"default/1", "second/4"}));
  // The old "second" library folder became a link to the user's pictures.
  fs::rename(local_ / "second", home_.path() / "second-moved");
  // The path second/4 under the old root still resolves, but now through the link, so deleting it
  // would reach files outside the cache.
  fs::create_directory_symlink(home_.path() / "second-moved", local_ / "second");
  auto r = finish();
  ASSERT_TRUE(r) << r.error();
  // The linked tree is reported and kept, while default/1 is deleted as usual. One retained tree
  // does not fail the whole recovery.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (local_ / "second" / "4").string() + ": source became a symbolic link; cache retained");
  EXPECT_FALSE(fs::exists(local_ / "default" / "1"));
  EXPECT_TRUE(fs::exists(home_.path() / "second-moved" / "4" / "cc" / "old.jpg"));
  EXPECT_TRUE(fs::exists(target_ / "default" / "1" / "aa" / "new.jpg")) << "the new root is complete";
  EXPECT_FALSE(fs::exists(target_ / kJournalTestStage));
  // The record goes even though one tree was kept, so a later start does not repeat this recovery.
  EXPECT_FALSE(fs::exists(target_ / kJournalName));
}

TEST_F(CacheJournal, AlbumTreesAndTheirCount) {
  write(local_ / "default" / "1" / "bb" / "two.jpg", test::jpeg_bytes(3));
  testkit::write_file(local_ / "default" / "notes.txt", "a file directly in the library folder");
  fs::create_directories(local_ / "default" / "thumbs");
  // Album folders are recognised by an integer name: -3 counts, while "thumbs" does not.
  fs::create_directories(local_ / "default" / "-3");
  write(local_ / "gone-library" / "5" / "aa" / "x.jpg", test::jpeg_bytes(3));
  // "never-made" has no folder and is passed over without an error. "gone-library" exists on disk
  // but is not asked for, so its album 5 is not listed.
  auto trees = list_cache_album_trees(local_, {"default", "never-made"});
  ASSERT_TRUE(trees) << trees.error();
  EXPECT_EQ(*trees, (std::vector<fs::path>{"default/-3", "default/1"}));
  // The two are old.jpg and two.jpg in album 1. The folder -3 is empty, and notes.txt lies outside
  // the album trees.
  EXPECT_EQ(*migrate_thumb_cache_blocking(), 2u) << "the regular files of the listed trees";

  EXPECT_EQ(list_cache_album_trees(local_, {"../x"}).error(), kInvalidLibraryId);
  // A link with an album's name makes the whole listing fail instead of being skipped. The same
  // holds one level up for a linked library folder.
  fs::create_directory_symlink(local_ / "default" / "1", local_ / "default" / "9");
  EXPECT_EQ(list_cache_album_trees(local_, {"default"}).error(), kSymlinkedAlbumFolder);
  fs::create_directory_symlink(pictures_, local_ / "linked");
  EXPECT_EQ(list_cache_album_trees(local_, {"linked"}).error(), kSymlinkedLibraryFolder);

  // The same location twice is not nesting. The comparison goes by whole path parts, so /a/bc is
  // not inside /a/b although the text begins alike.
  EXPECT_TRUE(check_cache_nesting("/a/b", "/a/b"));
  EXPECT_TRUE(check_cache_nesting("/a/b", "/a/bc"));
  EXPECT_EQ(check_cache_nesting("/a/b", "/a/b/c").error(), kNestedCacheLocation);
  // Nesting is refused in either direction, and a trailing slash makes no difference.
  EXPECT_EQ(check_cache_nesting("/a/b/c/", "/a/b").error(), kNestedCacheLocation);
}

}  // namespace
}  // namespace vyx::cache
