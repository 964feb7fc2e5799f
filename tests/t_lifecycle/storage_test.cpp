// The storage location commands and the database storage move.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/storage_move.hpp"

namespace vyx::lifecycle::test {
namespace {

using Storage = LifecycleTest;

// Conditions are added one at a time and the earlier ones stay in force, so each new message shows
// which check comes first. The order is a migration under way, library indexing, face indexing and
// then pending thumbnails.
TEST_F(Storage, GuardTextsInTheirOrder) {
  auto move = [&] { return call("change_db_storage_dir", {{"newDir", (home_.path() / "dbs").string()}}); };

  // This is the status object registered with the transport, so setting running here is what the
  // command sees.
  auto face = transport_.states().try_get<cmds::FaceIndexingStatus>();
  ASSERT_TRUE(face);
  cache::pending_thumbnail_regenerations().add("lib/1/512");
  EXPECT_EQ(move().error(), "Cannot change database storage while thumbnails are still being generated.");
  face->running = true;
  EXPECT_EQ(move().error(), "Cannot change database storage while face indexing is running.");

  auto state = call("get_current_library_state").value();
  // Status 1 in the saved library state counts as indexing in progress. The reset command is used
  // for this step, showing that it shares the guards of the move.
  state["index"]["status"] = 1;
  ASSERT_TRUE(call("save_library_state", {{"id", "default"}, {"state", state}}).ok);
  EXPECT_EQ(call("reset_db_storage_dir").error(), "Cannot change database storage while library indexing is running.");

  ASSERT_TRUE(db::begin_db_storage_migration());
  EXPECT_EQ(move().error(), "Database storage migration is already in progress.");
  db::end_db_storage_migration();

  face->running = false;
  // The pending list is not owned by the fixture; an entry left behind would block database moves
  // in later tests.
  cache::pending_thumbnail_regenerations().remove("lib/1/512");
  EXPECT_FALSE(fs::exists(home_.path() / "dbs")) << "a refused move touches nothing";
}

TEST_F(Storage, MoveAndResetKeepEveryDatabaseReadable) {
  seed_current_library(4);
  const std::string empty = add_library("Never opened");
  const fs::path target = home_.path() / "custom" / "dbs";

  // The "." in the path must not reach the configuration: the answer and the stored setting are
  // both compared with the canonical path. That path can be resolved only after the move, because
  // the folder does not exist before it.
  auto moved = call("change_db_storage_dir", {{"newDir", (home_.path() / "custom" / "." / "dbs").string()}});
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(moved.value()["path"], fs::canonical(target).string());
  EXPECT_EQ(moved.value()["cleanupWarnings"], json::Value::array());
  EXPECT_EQ(call("get_db_storage_dir").value(), fs::canonical(target).string());
  EXPECT_EQ(call("is_using_custom_db_storage").json, "true");
  // Counting directly in the moved file proves that the rows arrived, independently of the
  // commands.
  EXPECT_EQ(count_rows(target / "default.db", "afiles"), 4);
  EXPECT_FALSE(fs::exists(libraries_dir() / "default.db"));
  EXPECT_FALSE(fs::exists(target / (empty + ".db"))) << "a library without a database is skipped";
  EXPECT_EQ(call("get_library_info", {{"id", "default"}}).value()["fileCount"], 4);
  EXPECT_FALSE(db::db_storage_migration_active());

  // Source and target are now the same folder. Treating this as an ordinary move could remove the
  // database it had just written, so the rows are counted once more.
  auto again = call("change_db_storage_dir", {{"newDir", target.string()}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.value()["cleanupWarnings"], json::Value::array()) << "the folder in use: nothing moves";
  EXPECT_EQ(count_rows(target / "default.db", "afiles"), 4);

  auto reset = call("reset_db_storage_dir");
  ASSERT_TRUE(reset.ok) << reset.json;
  EXPECT_EQ(reset.value()["path"], fs::canonical(libraries_dir()).string());
  // A reset clears the setting instead of storing the default folder as a custom one.
  EXPECT_FALSE(config::read_app_config()->db_storage_dir.has_value());
  EXPECT_EQ(call("is_using_custom_db_storage").json, "false");
  EXPECT_EQ(count_rows(libraries_dir() / "default.db", "afiles"), 4);
  EXPECT_FALSE(fs::exists(target / "default.db"));

  auto info = call("get_db_storage_info").value();
  // Both libraries are listed in registry order, and the one never opened is reported with size 0
  // instead of being left out.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0]["libraryId"], "default");
  EXPECT_GT(info[0]["dbFileSize"].get<std::int64_t>(), 0);
  EXPECT_EQ(info[1]["dbFileSize"], 0);
}

TEST_F(Storage, AMoveOntoAFolderWithADatabaseLosesNothing) {
  seed_current_library(2);
  const fs::path target = home_.path() / "old-custom";
  fs::create_directories(target);
  // What an earlier custom folder still holds: the user's own database with its WAL.
  exec(target / "default.db", "CREATE TABLE mine (v TEXT); INSERT INTO mine VALUES ('keep me');");
  // Written after exec has closed its connection, so SQLite does not meet these made-up bytes
  // while creating the table.
  testkit::write_file(target / "default.db-wal", "wal bytes");

  auto moved = call("change_db_storage_dir", {{"newDir", target.string()}});
  ASSERT_TRUE(moved.ok) << moved.json;
  // The moved library takes over the name default.db; the file that had it must have been set
  // aside first.
  EXPECT_EQ(count_rows(target / "default.db", "afiles"), 2);

  auto warnings = moved.value()["cleanupWarnings"];
  ASSERT_EQ(warnings.size(), 2u) << warnings.dump();
  fs::path kept_db, kept_wal;
  for (const auto& entry : fs::directory_iterator(target)) {
    const std::string name = entry.path().filename().string();
    // A name ending in ".db-wal" does not end in ".db", so the two tests cannot pick the same
    // file.
    if (name.starts_with("default.replaced-") && name.ends_with(".db")) kept_db = entry.path();
    if (name.starts_with("default.replaced-") && name.ends_with(".db-wal")) kept_wal = entry.path();
  }
  ASSERT_FALSE(kept_db.empty());
  // SQLite looks for a log under the database's full name plus "-wal", so both files must be set
  // aside under the same new name. Renamed separately, the log would no longer belong to any
  // database.
  EXPECT_EQ(kept_wal.string(), kept_db.string() + "-wal") << "the kept database still finds its WAL";
  // The log is compared before count_rows opens the kept database, since opening it could change
  // the files beside it.
  EXPECT_EQ(testkit::read_file(kept_wal), "wal bytes");
  EXPECT_EQ(count_rows(kept_db, "mine"), 1);
  EXPECT_NE(warnings[0].get<std::string>().find(kept_db.string()), std::string::npos);
}

TEST_F(Storage, AnEarlyFailureReleasesTheGate) {
  seed_current_library(1);
  // A regular file stands where a parent folder is needed, so creating the target must fail before
  // any database is moved.
  testkit::write_file(home_.path() / "a-file", "x");
  auto failed = call("change_db_storage_dir", {{"newDir", (home_.path() / "a-file" / "dbs").string()}});
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.error().starts_with("Failed to create target database directory: ")) << failed.error();
  // An error on the way out must still reopen the gate and leave no operation counted, or later
  // database work would be refused. The old file, its row and the unchanged setting show that the
  // library stays where it was.
  EXPECT_FALSE(db::db_storage_migration_active());
  EXPECT_EQ(db::active_db_operations(), 0u);
  EXPECT_TRUE(db::open_pooled_connection()) << "database work goes on";
  EXPECT_EQ(count_rows(libraries_dir() / "default.db", "afiles"), 1);
  EXPECT_FALSE(config::read_app_config()->db_storage_dir.has_value());
}

TEST_F(Storage, ThumbnailCacheLocationAndDatabaseFileFacts) {
  auto location = call("get_thumbnail_cache_location");
  ASSERT_TRUE(location.ok) << location.json;
  // Compared as text to pin the key order. The path goes through the JSON writer so that its
  // escaping matches, and the doubled braces are fmt's way of printing single ones.
  EXPECT_EQ(location.json, fmt::format(R"({{"path":{},"custom":false,"available":true}})",
                                       json::Value(app_dir().string()).dump()));
  const std::string unplugged = (home_.path() / "unplugged").string();
  ASSERT_TRUE(config::update_app_config([&](config::AppConfig& c) {
    c.thumbnail_cache_dir = unplugged;
    return ok();
  }));
  // An unreachable custom folder is reported as it is, marked unavailable, and not replaced by the
  // default. Parsed values are compared here, so key order plays no part.
  EXPECT_EQ(call("get_thumbnail_cache_location").value(),
            (json::Value{{"path", unplugged}, {"custom", true}, {"available", false}}));

  // The file information needs an existing database, and SetUp creates none.
  seed_current_library(0);
  auto file = call("get_storage_file_info");
  ASSERT_TRUE(file.ok) << file.json;
  EXPECT_EQ(file.value()["file_name"], "default.db");
  EXPECT_TRUE(file.value()["file_type"].is_null());
  EXPECT_EQ(file.value()["file_size"], fs::file_size(libraries_dir() / "default.db"));
  EXPECT_GT(file.value()["inode"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace vyx::lifecycle::test
