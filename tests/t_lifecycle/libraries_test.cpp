// The library registry, switching, removal and library information through the commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::lifecycle::test {
namespace {

// Ids in the order the configuration stores them, which is what the reorder and removal tests
// compare.
std::vector<std::string> registry_ids() {
  std::vector<std::string> ids;
  auto cfg = config::read_app_config();
  for (const auto& lib : cfg->libraries) ids.push_back(lib.id);
  return ids;
}

using Registry = LifecycleTest;

TEST_F(Registry, NamesMustDifferExactly) {
  const std::string photos = add_library("Photos");
  EXPECT_EQ(photos.size(), 36u);
  EXPECT_EQ(call("add_library", {{"name", "photos"}}).ok, true) << "names differing in case are distinct";
  EXPECT_EQ(call("add_library", {{"name", "Photos"}}).error(), "Library name already exists");
  // The duplicate check has to skip the library being edited, or saving a library under its
  // unchanged name would fail. The next call shows that another library's name is still refused.
  EXPECT_EQ(call("edit_library", {{"id", photos}, {"name", "Photos"}}).json, "null") << "its own name";
  EXPECT_EQ(call("edit_library", {{"id", photos}, {"name", "Default Library"}}).error(),
            "Library name already exists");
  EXPECT_EQ(call("edit_library", {{"id", "nope"}, {"name", "New"}}).error(), "Library not found");
  EXPECT_EQ(call("hide_library", {{"id", "nope"}, {"hidden", true}}).error(), "Library not found");
  EXPECT_EQ(current_library_id(), "default") << "adding never changes the current library";
}

TEST_F(Registry, ReorderPutsNamedLibrariesFirstAndKeepsTheRest) {
  const std::string a = add_library("A");
  const std::string b = add_library("B");
  ASSERT_TRUE(call("reorder_libraries", {{"ids", {b, a, "default"}}}).ok);
  EXPECT_EQ(registry_ids(), (std::vector<std::string>{b, a, "default"}));
  // An unknown id is ignored and a repeated one counts once, so the list reduces to A. The
  // libraries not named follow in their previous order: [B, A, default] becomes [A, B, default].
  ASSERT_TRUE(call("reorder_libraries", {{"ids", {"unknown", a, a}}}).ok);
  EXPECT_EQ(registry_ids(), (std::vector<std::string>{a, b, "default"}));
  ASSERT_TRUE(call("reorder_libraries", {{"ids", json::Value::array()}}).ok);
  auto ids = registry_ids();
  // Both sides are sorted because this step checks membership alone, not the order left by an
  // empty list. The ids of A and B are generated, so the expected list needs sorting too.
  std::sort(ids.begin(), ids.end());
  auto expected = std::vector<std::string>{a, b, "default"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected) << "an empty list loses no library";
}

TEST_F(Registry, StateIsStoredWholeAndUnknownIdsAreRefused) {
  auto state = call("get_current_library_state");
  ASSERT_TRUE(state.ok) << state.json;
  EXPECT_EQ(call("save_library_state", {{"id", "nope"}, {"state", state.value()}}).error(), "Library not found");
  EXPECT_EQ(call("get_library_state", {{"id", "nope"}}).error(), "Library not found");
  ASSERT_TRUE(call("save_library_state", {{"id", "default"}, {"state", state.value()}}).ok);
  // The stored state is compared as text with the one first read, so a lost field, a changed value
  // or a different key order would all show.
  EXPECT_EQ(call("get_library_state", {{"id", "default"}}).json, state.json);
}

using Removal = LifecycleTest;

TEST_F(Removal, TheLastLibraryStaysWhateverTheId) {
  // The count of libraries is checked before the id is looked up: with one library left, even an
  // unknown id gets the "last library" message. Once a second exists, the same id is reported as
  // not found.
  EXPECT_EQ(call("remove_library", {{"id", "unknown"}}).error(), "Cannot remove the last library");
  EXPECT_EQ(call("remove_library", {{"id", "default"}}).error(), "Cannot remove the last library");
  add_library("Second");
  EXPECT_EQ(call("remove_library", {{"id", "unknown"}}).error(), "Library not found");
}

TEST_F(Removal, RemovingTheCurrentLibraryDeletesItsFilesAndMakesTheFirstOneCurrent) {
  // Seeding comes first because it creates default.db; without it the checks for deleted files
  // would pass on files that had never existed. The precondition is asserted again just before the
  // removal.
  seed_current_library(2);
  const std::string other = add_library("Other");
  const fs::path thumbs = app_dir() / "default" / "1";
  fs::create_directories(thumbs);
  testkit::write_file(thumbs / "t.jpg", "jpg");
  ASSERT_TRUE(fs::exists(libraries_dir() / "default.db"));

  auto removed = call("remove_library", {{"id", "default"}});
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(current_library_id(), other);
  EXPECT_EQ(registry_ids(), (std::vector<std::string>{other}));
  // SQLite keeps the write-ahead log and its shared-memory index in files beside the database, so
  // each must be checked separately.
  for (const char* name : {"default.db", "default.db-wal", "default.db-shm"})
    EXPECT_FALSE(fs::exists(libraries_dir() / name)) << name;
  EXPECT_FALSE(fs::exists(app_dir() / "default"));
  // The removed library's thumbnails sit directly below the application folder, next to the
  // configuration. Cleanup must therefore delete the library's subfolder and not the cache root.
  EXPECT_TRUE(fs::exists(app_dir() / "app-config.json")) << "the default cache root is the program's folder";
  EXPECT_EQ(db::pooled_connection_count(), 0u) << "the removed library's connections were closed first";
}

TEST_F(Removal, ANonCurrentLibraryLeavesTheCurrentOneAlone) {
  const std::string other = add_library("Other");
  ASSERT_TRUE(call("remove_library", {{"id", other}}).ok);
  EXPECT_EQ(current_library_id(), "default");
}

TEST_F(Removal, NeverDeletesADatabaseFolderThatSharesTheLibrarysName) {
  // The user keeps the databases in a folder of the application-data folder that happens to
  // carry the id of a library: its cache folder under the default root is that very folder.
  const std::string other = add_library("Other");
  // With no custom cache root set, this path is also where the other library's thumbnails would
  // be. Removing that library would thus delete the current library's database if cleanup did not
  // notice the overlap.
  const fs::path storage = app_dir() / other;
  fs::create_directories(storage);
  ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
    c.db_storage_dir = storage.string();
    return ok();
  }));
  // The configuration now points at the shared folder, so this creates default.db inside it.
  ASSERT_TRUE(db::create_db());
  ASSERT_TRUE(fs::exists(storage / "default.db"));

  ASSERT_TRUE(call("remove_library", {{"id", other}}).ok);
  EXPECT_TRUE(fs::exists(storage / "default.db")) << "the current library's database survives";
  EXPECT_TRUE(db::create_db());
}

TEST_F(Removal, AMissingCustomCacheDriveStillCleansTheDefaultFolder) {
  const std::string other = add_library("Other");
  ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
    // This folder is never created, which is how the test imitates a drive that is not connected.
    c.thumbnail_cache_dir = (home_.path() / "unplugged" / "vyx-thumbnail-cache").string();
    return ok();
  }));
  // Thumbnails left under the default root must go even though the custom root cannot be reached:
  // one failing root does not end the cleanup.
  fs::create_directories(app_dir() / other / "3");
  // Cleanup trouble is reported on stderr while the command still succeeds, so the capture has to
  // begin before the call.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(call("remove_library", {{"id", other}}).ok);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(app_dir() / other));
  EXPECT_NE(err.find("Library " + other +
                     " cache cleanup failed: The custom thumbnail cache location is unavailable. Reconnect the drive "
                     "before using or moving this cache."),
            std::string::npos)
      << err;
}

using Switching = LifecycleTest;

TEST_F(Switching, ToACorruptedDatabaseSucceedsAndMarksIt) {
  const std::string broken = add_library("Broken");
  fs::create_directories(libraries_dir());
  // The file lacks the header that SQLite requires at the start of a database, so it exists but
  // cannot be opened as one.
  testkit::write_file(libraries_dir() / (broken + ".db"), std::string(8192, 'x'));

  auto switched = call("switch_library", {{"id", broken}});
  // A bare "null" is a success without a value. The damage is reported through
  // is_database_corrupted instead of as an error, and the library becomes current all the same.
  EXPECT_EQ(switched.json, "null");
  EXPECT_EQ(current_library_id(), broken);
  EXPECT_EQ(call("is_database_corrupted").json, "true");

  // The mark must follow the current library: going back to a healthy one clears it.
  ASSERT_EQ(call("switch_library", {{"id", "default"}}).json, "null");
  EXPECT_EQ(call("is_database_corrupted").json, "false");
}

TEST_F(Switching, OpensTheNewLibraryAndChecksItsAlbums) {
  const std::string other = add_library("Other");
  EXPECT_EQ(call("switch_library", {{"id", "nope"}}).error(), "Library not found");
  // A refused switch must leave the previous library current.
  EXPECT_EQ(current_library_id(), "default");

  testkit::TempDir album;
  ASSERT_EQ(call("switch_library", {{"id", other}}).json, "null");
  EXPECT_TRUE(fs::exists(libraries_dir() / (other + ".db")));
  // This seeds the other library, which is current by now. Its database had no albums during the
  // first switch, so a second switch is needed to read the new row and allow the album's folder.
  seed_current_library(1, album.path().string());
  ASSERT_EQ(call("switch_library", {{"id", other}}).json, "null") << "switching to the current one repeats it";
  // The photo does not exist; permission comes from the path lying inside the album folder.
  EXPECT_TRUE(scope_->is_allowed(album.path() / "photo.jpg"));
}

using Info = LifecycleTest;

TEST_F(Info, ANeverOpenedLibraryAnswersZerosAndAnUnknownOneCreatesNothing) {
  const std::string fresh = add_library("Fresh");
  auto info = call("get_library_info", {{"id", fresh}});
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.value()["dbFileSize"], 0);
  EXPECT_EQ(info.value()["fileCount"], 0);
  EXPECT_EQ(info.value()["totalSize"], 0);
  EXPECT_EQ(info.value()["thumbCacheSize"], 0);
  // The path is answered even though there is no file behind it yet.
  EXPECT_EQ(info.value()["dbFilePath"], (libraries_dir() / (fresh + ".db")).string());
  EXPECT_FALSE(fs::exists(libraries_dir() / (fresh + ".db"))) << "asking opens nothing read-write";

  // An id is looked up in the registry before it becomes part of a path. "../escape" would
  // otherwise lead out of the databases folder, and "libraries" is the name of a real folder
  // beside the caches.
  for (const char* id : {"ghost", "../escape", "libraries"}) {
    EXPECT_EQ(call("get_library_info", {{"id", id}}).error(), "Library not found") << id;
    EXPECT_FALSE(fs::exists(libraries_dir() / (std::string(id) + ".db"))) << id;
  }
  // Answered and refused requests alike must give back their database operation; one left counted
  // would still appear here.
  EXPECT_EQ(db::active_db_operations(), 0u);
}

TEST_F(Info, CountsRowsAndOnlyThumbnailImages) {
  seed_current_library(3);
  const fs::path thumbs = app_dir() / "default" / "1";
  fs::create_directories(thumbs);
  // The sizes double from file to file, so each possible sum identifies the files behind it. The
  // expected 30 is 10 + 20, a.jpg and b.png; the upper-case .JPG and the .webp file are not
  // counted.
  testkit::write_file(thumbs / "a.jpg", std::string(10, 'a'));
  testkit::write_file(thumbs / "b.png", std::string(20, 'b'));
  testkit::write_file(thumbs / "c.JPG", std::string(40, 'c'));
  testkit::write_file(thumbs / "d.webp", std::string(80, 'd'));
  auto info = call("get_library_info", {{"id", "default"}});
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.value()["fileCount"], 3);
  EXPECT_EQ(info.value()["totalSize"], 600);
  EXPECT_EQ(info.value()["thumbCacheSize"], 30);
  EXPECT_EQ(info.value()["dbFileSize"], fs::file_size(libraries_dir() / "default.db"));
  // Position 1 is directly after the opening brace, so dbFileSize must be the first key.
  EXPECT_EQ(info.json.find("\"dbFileSize\""), 1u) << "keys in declared order";
}

TEST_F(Info, RefusedWhileTheStorageMoves) {
  ASSERT_TRUE(db::begin_db_storage_migration());
  EXPECT_EQ(call("get_library_info", {{"id", "default"}}).error(), "Database storage migration is in progress.");
  // The corruption query still answers during a move, unlike the library information.
  EXPECT_EQ(call("is_database_corrupted").json, "false");
  // The gate is not part of the fixture, so leaving it closed would affect later tests in the same
  // process.
  db::end_db_storage_migration();
}

}  // namespace
}  // namespace vyx::lifecycle::test

namespace vyx::lifecycle::test {
namespace {

TEST(CacheCleanup, YieldsOnlyTheFailuresInRootOrder) {
  std::vector<fs::path> removed;
  // Stands in for the real deletion: it records each folder asked for and fails for those directly
  // below /locked.
  RemoveTree remove = [&](const fs::path& dir) -> Status {
    removed.push_back(dir);
    if (dir.parent_path() == "/locked") return fail("Permission denied (os error 13)");
    return ok();
  };
  std::vector<CleanupRoot> roots;
  roots.emplace_back(fs::path("/custom"));
  roots.emplace_back(fail("The custom root is away"));
  roots.emplace_back(fs::path("/locked"));
  CacheCleanupCursor cursor("lib", std::move(roots), remove);
  // The first call clears /custom/lib without trouble, says nothing about it and goes on to the
  // next root, whose failure it returns. The second call reaches /locked/lib, and the third finds
  // no roots left. The unreachable root never gets as far as a deletion, so two folders are
  // recorded for three roots.
  EXPECT_EQ(cursor.next_cache_cleanup_failure(), "The custom root is away");
  EXPECT_EQ(cursor.next_cache_cleanup_failure(), "Permission denied (os error 13)");
  EXPECT_EQ(cursor.next_cache_cleanup_failure(), std::nullopt);
  EXPECT_EQ(removed, (std::vector<fs::path>{"/custom/lib", "/locked/lib"}));
}

}  // namespace
}  // namespace vyx::lifecycle::test
