// Album commands on an empty library in a private home: adding with its refusals, reordering,
// edits that must or must not wait for a scan, folder flags and the recovery record.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/json.hpp"
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_utils/album_registry.hpp"
#include "testkit.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// Sends album commands through a test transport to a new database in a temporary home, then checks
// both the answer and what is left in the tables and on disk. The helpers that read or write rows
// directly open their own connection to the current database path, so they see what a command has
// stored and not what it reports. Tests that mark an album as being scanned, or replace the
// database config source, change state outside the fixture and must put it back themselves before
// they end.
class AlbumsTest : public ::testing::Test {
 protected:
  // Pooled connections go first, so that none opened on an earlier test's database is reused for
  // this one. Standard output is captured only around create_db, and the capture ends before the
  // assertion so that a failure message is still printed.
  void SetUp() override {
    db::clear_pooled_connections();
    testing::internal::CaptureStdout();
    auto created = db::create_db();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << created.error();
    root_ = fs::path(home_.path()) / "photos";
    fs::create_directories(root_ / "trip" / "day1");
    fs::create_directories(root_ / "other");
  }
  // Runs before the members are destroyed, so the connections are dropped while the temporary home
  // still exists.
  void TearDown() override { db::clear_pooled_connections(); }

  cmds::Answer call(const std::string& command, json::Value args = json::Value::object()) {
    return transport_.call(command, std::move(args));
  }
  // The three dereferences peel off the query's result, the optional row and the optional column
  // value. An SQL error, no row and NULL all give -1, which cannot be mistaken for an expected
  // count of 0 or more.
  std::int64_t count(const std::string& sql) {
    auto path = db::current_db_path();
    auto c = sqlite::Connection::open(*path, db::kOpenFlags);
    auto v = sqlite::query_optional<std::optional<std::int64_t>>(*c, sql);
    return v && *v && **v ? ***v : -1;
  }
  // The defaults make a request that add_album accepts, so a refusal test changes just the
  // argument it is about. The album name is the last component of the path.
  json::Value add_args(const fs::path& dir, std::int64_t types = 7, std::int64_t small = 0,
                       std::vector<std::string> excluded = {}) {
    return {{"folderPath", dir.string()}, {"name", dir.filename().string()}, {"description", ""},
            {"fileTypes", types},        {"smallImageFilter", small},      {"excludedFolders", excluded}};
  }
  // A refusal is recorded as a non-fatal failure and gives 0, so the calling test goes on; one
  // that needs the album should check for an id above 0.
  std::int64_t add(const fs::path& dir) {
    auto a = call("add_album", add_args(dir));
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value()["id"].get<std::int64_t>() : 0;
  }

  // A failing ASSERT_TRUE here leaves only this helper, not the test that called it.
  void exec(const std::string& sql) {
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    ASSERT_TRUE(c->exec(sql));
  }
  std::string albums_recovery_path() { return albums::index_recovery_file_path()->string(); }

  testkit::TempHome home_;
  cmds::TestTransport transport_;
  fs::path root_;
};

TEST_F(AlbumsTest, AddRefusesDuplicatesOverlapsAndBadFiltersLeavingNoRow) {
  const std::int64_t id = add(root_ / "trip");
  ASSERT_GT(id, 0);
  struct Case {
    json::Value args;
    std::string message;
  };
  const std::string trip = (root_ / "trip").string();
  // The day1 and root_ cases meet the overlap rule from both sides: a folder inside the album and
  // one that contains it. The filter cases all use the free folder "other", so the filters alone
  // can be the reason for the refusal.
  const std::vector<Case> cases = {
      {add_args(root_ / "trip"), "Album 'trip' with the path '" + trip + "' already exists."},
      {add_args(root_ / "trip" / "day1"),
       "Cannot add '" + (root_ / "trip" / "day1").string() + "': it overlaps the existing album 'trip' (" + trip + ")."},
      {add_args(root_), "Cannot add '" + root_.string() + "': it overlaps the existing album 'trip' (" + trip + ")."},
      {add_args(root_ / "other", 0), "Invalid album filters"},
      {add_args(root_ / "other", 8), "Invalid album filters"},
      {add_args(root_ / "other", 7, 100), "Invalid album filters"},
      {add_args(root_ / "other", 7, 0, {".."}), "Excluded folders must be first-level subfolder names"},
      {add_args(root_ / "other", 7, 0, {"a\\b"}), "Excluded folders must be first-level subfolder names"},
      {add_args(root_ / "other", 7, 0, {"a/b"}), "Excluded folders must be first-level subfolder names"},
  };
  for (const Case& c : cases) {
    auto a = call("add_album", c.args);
    ASSERT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.error(), c.message);
  }
  // Nine refusals later the table still holds just the row for "trip".
  EXPECT_EQ(count("SELECT COUNT(*) FROM albums"), 1);
  // A sibling whose name only starts like the album's is no overlap.
  fs::create_directories(root_ / "trip2");
  // "trip" is a string prefix of "trip2", so a comparison of plain text instead of whole path
  // components would refuse this folder.
  EXPECT_GT(add(root_ / "trip2"), id);
}

// One folder, one album, however its path is written: a trailing "/", "." and ".." components,
// repeated "/" and links to the folder, inside it or above it are the plain form's refusals.
TEST_F(AlbumsTest, AddComparesNormalisedPathsAndFolderIdentity) {
  // The links are kept in a folder outside "Trip", so their own paths never overlap the album.
  // Only their targets do: the album folder itself, a folder inside it and the folder above it.
  fs::create_directories(root_ / "Trip" / "fav");
  fs::create_directories(root_ / "links");
  fs::create_directory_symlink(root_ / "Trip", root_ / "links" / "to-trip");
  fs::create_directory_symlink(root_ / "Trip" / "fav", root_ / "links" / "to-fav");
  fs::create_directory_symlink(root_, root_ / "links" / "to-root");
  auto added = call("add_album", add_args(root_ / "Trip"));
  ASSERT_TRUE(added.ok) << added.json;
  const std::string trip = (root_ / "Trip").string();
  const std::string duplicate = "Album 'Trip' with the path '" + trip + "' already exists.";
  // The message quotes the requested path in its normalised form, but a link stays as it was
  // written and is not replaced by its target.
  auto overlap = [&](const std::string& path) {
    return "Cannot add '" + path + "': it overlaps the existing album 'Trip' (" + trip + ").";
  };
  const std::string r = root_.string();
  struct Case {
    std::string path, message;
  };
  // For example, r + "/other/../Trip/" loses its ".." step and its trailing slash, becomes r +
  // "/Trip" and is the duplicate. The path through to-trip keeps a different text, and is a
  // duplicate because it leads to the same folder.
  const std::vector<Case> cases = {
      {trip, duplicate},
      {trip + "/", duplicate},
      {r + "/./Trip", duplicate},
      {r + "//Trip", duplicate},
      {r + "/other/../Trip/", duplicate},
      {r + "/links/to-trip", duplicate},
      {trip + "/fav/", overlap(trip + "/fav")},
      {r + "/./Trip/./fav", overlap(trip + "/fav")},
      {r + "/", overlap(r)},
      {r + "/links/to-fav", overlap(r + "/links/to-fav")},
      {r + "/links/to-root", overlap(r + "/links/to-root")},
  };
  for (const Case& c : cases) {
    // A path ending in "/" has an empty filename(), which would send an empty album name. The
    // arguments are therefore built from the plain folder, and the raw text replaces folderPath
    // afterwards.
    auto args = add_args(root_ / "Trip");
    args["folderPath"] = c.path;
    auto a = call("add_album", args);
    ASSERT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.error(), c.message) << c.path;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM albums"), 1);

  fs::create_directories(root_ / "Trip2");
  auto args = add_args(root_ / "Trip2");
  args["folderPath"] = r + "//Trip2/";
  auto accepted = call("add_album", args);
  ASSERT_TRUE(accepted.ok) << accepted.json;
  // The normalised form is what gets stored: r + "//Trip2/" comes back as r + "/Trip2".
  EXPECT_EQ(accepted.value()["path"], r + "/Trip2");
}

// An album stored before paths were normalised keeps working, and still counts as its folder.
TEST_F(AlbumsTest, AlbumsStoredWithATrailingSlashStayAndStillRefuseTheirFolder) {
  // Written straight into the table, because add_album would strip the trailing slash this test
  // needs.
  exec("INSERT INTO albums (name, path, created_at, modified_at, display_order_id, description, indexed, total, "
       "skipped_count, skipped_size, failed_count, failed_size, merged_count, merged_size, last_scan_time) VALUES "
       "('trip', '" + (root_ / "trip").string() + "/', 0, 0, 1, '', 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  auto a = call("add_album", add_args(root_ / "trip"));
  ASSERT_FALSE(a.ok);
  // The request had no trailing slash; the message shows the stored path, which has one.
  EXPECT_EQ(a.error(), "Album 'trip' with the path '" + (root_ / "trip").string() + "/' already exists.");
  auto all = call("get_all_albums", {{"refreshAccessibility", false}});
  ASSERT_TRUE(all.ok) << all.json;
  // Reading the albums returns the old path as it is and does not normalise it.
  EXPECT_EQ(all.value()[0]["path"], (root_ / "trip").string() + "/");
}

TEST_F(AlbumsTest, ReorderValidatesBeforeTouchingRows) {
  const std::int64_t a = add(root_ / "trip"), b = add(root_ / "other");
  auto items = [](std::vector<std::pair<std::int64_t, std::int64_t>> v) {
    json::Value out = json::Value::array();
    for (auto [id, order] : v) out.push_back({{"id", id}, {"displayOrder", order}});
    return json::Value{{"items", out}};
  };
  const std::string invalid = "Error while reordering albums: Invalid album display order";
  // The first four lists are wrong in themselves: empty, an id used twice, an id of 0, and orders
  // that start at 1 instead of 0. The last two are well formed and fail only against the table:
  // one leaves out album b, the other has the right length but names an id with no row.
  const std::vector<std::pair<json::Value, std::string>> bad = {
      {items({}), invalid},
      {items({{a, 0}, {a, 1}}), invalid},
      {items({{0, 0}, {b, 1}}), invalid},
      {items({{a, 1}, {b, 2}}), invalid},
      {items({{a, 0}}), "Error while reordering albums: Album list changed while reordering"},
      {items({{a, 0}, {b + 10, 1}}), "Error while reordering albums: Album not found while reordering"},
  };
  for (const auto& [args, message] : bad) {
    auto r = call("reorder_albums", args);
    ASSERT_FALSE(r.ok) << args.dump();
    EXPECT_EQ(r.error(), message);
    // Most of the bad lists give album a the order 0, so an update made before the refusal and not
    // undone would show here as 0 instead of 1.
    EXPECT_EQ(count("SELECT display_order_id FROM albums WHERE id = " + std::to_string(a)), 1);
  }
  // Orders count from 0 here, although the first album added starts at 1. Album b moves to 0 and a
  // keeps 1.
  ASSERT_TRUE(call("reorder_albums", items({{a, 1}, {b, 0}})).ok);
  EXPECT_EQ(count("SELECT display_order_id FROM albums WHERE id = " + std::to_string(a)), 1);
  EXPECT_EQ(count("SELECT display_order_id FROM albums WHERE id = " + std::to_string(b)), 0);
}

TEST_F(AlbumsTest, RenameOnlyEditDoesNotWaitForARunningScan) {
  const std::int64_t id = add(root_ / "trip");
  // Nothing ends this scan until the edit has returned, so an edit that waited for it could not
  // succeed.
  ASSERT_TRUE(utils::album_registries().register_album_scan(id));
  // The file types, size filter and excluded folders repeat what add() sent, so only the name and
  // description differ and the scope of the album stays the same.
  auto edit = call("edit_album", {{"id", id}, {"name", "Holiday"}, {"description", "d"}, {"fileTypes", 7},
                                  {"smallImageFilter", 0}, {"excludedFolders", json::Value::array()}});
  // The mark is removed before the assertions, because a failed ASSERT returns at once and would
  // leave the album marked as scanning.
  utils::unmark_album_scanning(id);
  ASSERT_TRUE(edit.ok) << edit.json;
  EXPECT_EQ(count("SELECT COUNT(*) FROM albums WHERE name = 'Holiday'"), 1);
  EXPECT_FALSE(utils::is_album_being_removed(id));
}

TEST_F(AlbumsTest, ScopeEditAndRemovalRefuseWhenTheLibraryChangedWhileWaiting) {
  const std::int64_t id = add(root_ / "trip");
  ASSERT_TRUE(utils::album_registries().register_album_scan(id));
  // The scan ends only after the library was switched away: the album id now names another
  // library's album, which must be left alone.
  db::DbConfigSource switched_from;
  // Plays the running scan on a second thread while the main thread calls the removal. The pause
  // gives the removal time to start and begin waiting.
  std::thread scan([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // set_db_config_source hands back the source it replaces, so installing an empty one is how
    // the current one is obtained. The new source captures it by value, since it is still used
    // after this thread's locals are gone, and changes only the library id.
    db::DbConfigSource before = db::set_db_config_source({});
    db::set_db_config_source({[before]() -> Result<db::DbConfig> {
                                VYX_TRY(db::DbConfig config, before.read());
                                config.current_library_id = "another-library";
                                return config;
                              },
                              before.libraries_dir});
    switched_from = before;
    // Ending the scan is what lets the removal continue, so it has to come after the switch; the
    // other way round, the removal could finish in the old library.
    utils::unmark_album_scanning(id);
  });
  // Cancelling does nothing here, so the scan ends only when the thread says so.
  auto cancel = [](std::int64_t) {};
  auto removed = albums::remove_album_blocking(id, cancel, system_clock());
  // The join comes before switched_from is read, as the thread writes it. The original source is
  // restored before count(), which looks up the database path through the current configuration.
  scan.join();
  db::set_db_config_source(switched_from);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Library changed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM albums"), 1);
  // A removal that is refused must also take back its mark, or the album would go on counting as
  // being removed.
  EXPECT_FALSE(utils::is_album_being_removed(id));
}

TEST_F(AlbumsTest, SubfoldersAreListedByLowerCasedName) {
  fs::create_directories(root_ / "other" / "b");
  fs::create_directories(root_ / "other" / "A");
  fs::create_directories(root_ / "other" / "c");
  fs::create_directories(root_ / "other" / ".hidden");
  fs::create_symlink(root_ / "trip", root_ / "other" / "link");
  auto a = call("list_album_subfolders", {{"path", (root_ / "other").string()}});
  ASSERT_TRUE(a.ok) << a.json;
  // The dot folder is listed, while the link is left out although it leads to a folder. No album
  // has to exist for this command.
  EXPECT_EQ(a.value(), json::Value({".hidden", "A", "b", "c"}));
}

TEST_F(AlbumsTest, RenameFolderMovesItsSubtreeRowsButNotACaseTwin) {
  const std::int64_t id = add(root_);
  fs::create_directories(root_ / "TRIP");
  const std::string trip = (root_ / "trip").string(), twin = (root_ / "TRIP").string();
  // OR IGNORE lets seeding go on when a row with the same unique key is already there.
  const auto seed = [&](const std::string& path, const std::string& name) {
    auto c = sqlite::Connection::open(*db::current_db_path(), db::kOpenFlags);
    auto st = c->prepare("INSERT OR IGNORE INTO afolders (album_id, name, path) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(id, name, path));
    ASSERT_TRUE(st->run());
  };
  seed(trip, "trip");
  seed(trip + "/day1", "day1");
  seed(twin, "TRIP");
  auto a = call("rename_folder", {{"folderPath", trip}, {"newFolderName", "journey"}});
  ASSERT_TRUE(a.ok) << a.json;
  const std::string journey = (root_ / "journey").string();
  EXPECT_EQ(a.value(), journey);
  EXPECT_TRUE(fs::is_directory(root_ / "journey" / "day1"));
  // The renamed folder's row changes both path and name; the row below it changes only the front
  // part of its path and stays "day1".
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = '" + journey + "' AND name = 'journey'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = '" + journey + "/day1' AND name = 'day1'"), 1);
  // SQLite's LIKE ignores ASCII case by default, so choosing the subtree with a plain LIKE would
  // have caught "TRIP" as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = '" + twin + "' AND name = 'TRIP'"), 1);
}

TEST_F(AlbumsTest, NewFolderNamesMustBeOnePlainComponent) {
  for (const std::string name : {"", ".", "..", "a/b", "../escape"}) {
    auto renamed = call("rename_folder", {{"folderPath", (root_ / "trip").string()}, {"newFolderName", name}});
    ASSERT_TRUE(renamed.ok) << renamed.json;
    // A refused name is a successful answer holding null, not an error, so callers have to look at
    // the value.
    EXPECT_TRUE(renamed.value().is_null()) << name;
    auto created = call("create_folder", {{"path", (root_ / "other").string()}, {"folderName", name}});
    ASSERT_TRUE(created.ok) << created.json;
    EXPECT_TRUE(created.value().is_null()) << name;
  }
  EXPECT_TRUE(fs::is_directory(root_ / "trip" / "day1"));
  // "../escape" would land in root_ if joined to "other" by create_folder, and in the home folder
  // if joined to root_, the parent of "trip", by rename_folder. Both places are checked.
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_FALSE(fs::exists(fs::path(home_.path()) / "escape"));
  auto made = call("create_folder", {{"path", (root_ / "other").string()}, {"folderName", "new"}});
  EXPECT_EQ(made.value(), (root_ / "other" / "new").string());
  // Creating a folder that already exists is answered with null too.
  EXPECT_TRUE(call("create_folder", {{"path", (root_ / "other").string()}, {"folderName", "new"}}).value().is_null());
}

TEST_F(AlbumsTest, FavouriteFoldersShowInheritedExclusionButNotForAPrefixSibling) {
  const std::int64_t id = add(root_);
  for (const char* sub : {"Trip", "Trip/fav", "Trip2"}) fs::create_directories(root_ / sub);
  const std::string trip = (root_ / "Trip").string();
  auto excl = call("set_folder_search_excluded", {{"albumId", id}, {"folderPath", trip}, {"isExcluded", true}});
  ASSERT_TRUE(excl.ok) << excl.json;
  EXPECT_EQ(excl.value(), 1);
  ASSERT_TRUE(call("set_folder_search_excluded", {{"albumId", id}, {"folderPath", trip}, {"isExcluded", true}}).ok);
  // Setting the flag a second time must reuse the folder's row and not add another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afolders WHERE path = '" + trip + "'"), 1);
  for (const std::string& p : {trip + "/fav", (root_ / "Trip2").string()}) {
    // Setting the flag to false still leaves a row for the folder, and the UPDATE that follows
    // needs that row to exist.
    ASSERT_TRUE(call("set_folder_search_excluded", {{"albumId", id}, {"folderPath", p}, {"isExcluded", false}}).ok);
    exec("UPDATE afolders SET is_favorite = 1 WHERE path = '" + p + "'");
  }
  auto favs = call("get_favorite_folders");
  ASSERT_TRUE(favs.ok) << favs.json;
  ASSERT_EQ(favs.value().size(), 2u);
  EXPECT_EQ(favs.value()[0]["name"], "Trip2");
  EXPECT_EQ(favs.value()[0]["is_excluded_from_search"], false);
  EXPECT_EQ(favs.value()[1]["name"], "fav");
  // The flag stored for "fav" is false; true comes from its parent "Trip". "Trip2" shares the
  // leading text but is not below "Trip", so it stays false.
  EXPECT_EQ(favs.value()[1]["is_excluded_from_search"], true);
  // This command gives the folder's own flag without the inherited one, so it differs from the
  // favourites list for the same folder.
  EXPECT_EQ(call("get_folder_search_excluded", {{"folderPath", trip + "/fav"}}).value(), false);
  EXPECT_EQ(call("get_folder_search_excluded", {{"folderPath", "/nowhere"}}).value(), false);
  // An unknown path is an error for the favourite flag, whereas the exclusion flag just above
  // answers false.
  EXPECT_EQ(call("get_folder_favorite", {{"folderPath", "/nowhere"}}).error(),
            "Error while getting folder favorite: Query returned no rows");
  const std::int64_t fav_id = favs.value()[1]["id"].get<std::int64_t>();
  // The answer is 1 for an existing id and 0 for an id without a row, which is not an error.
  EXPECT_EQ(call("set_folder_favorite", {{"folderId", fav_id}, {"isFavorite", false}}).value(), 1);
  EXPECT_EQ(call("set_folder_favorite", {{"folderId", 999999}, {"isFavorite", false}}).value(), 0);
  EXPECT_EQ(call("get_favorite_folders").value().size(), 1u);
}

TEST_F(AlbumsTest, RecoveryRecordReadsOnlyWhenWhole) {
  auto path = albums_recovery_path();
  // A record counts only if the whole text parses and no field is missing, so text after the
  // closing brace spoils it. An unknown extra key does no harm, and an array with the four values
  // in field order is read as well.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {R"({"album_id": 3})", false},
      {R"({"album_id": 3, "file_name": "a.jpg", "file_path": "/p/a.jpg", "time": "t"} tail)", false},
      {R"({"album_id": 3, "file_name": "a.jpg", "file_path": "/p/a.jpg", "time": "t", "x": 1})", true},
      {R"([3, "a.jpg", "/p/a.jpg", "t"])", true},
  };
  EXPECT_TRUE(call("get_index_recovery_info").value().is_null());
  for (const auto& [text, whole] : cases) {
    testkit::write_file(path, text);
    auto a = call("get_index_recovery_info");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(!a.value().is_null(), whole) << text;
    if (whole) {
      EXPECT_EQ(a.value()["file_path"], "/p/a.jpg");
    }
    // Reading leaves the file in place, even when its content cannot be used; only the clear
    // command deletes it.
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(call("clear_index_recovery_info").value().is_null());
  EXPECT_FALSE(fs::exists(path));
  // Clearing again, with no file left, still succeeds.
  EXPECT_TRUE(call("clear_index_recovery_info").ok);
}

}  // namespace
}  // namespace vyx
