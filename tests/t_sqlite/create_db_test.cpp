/*
 * Covers the creation and migration of a library database, and what happens when its file is
 * damaged. Each test gets a private library folder from DbEnv, runs create_db() and then inspects
 * the result through the file, a separate connection or the captured output. The damage tests
 * first build a sound database, alter its bytes and put them back in place, then expect a refusal
 * that leaves the file as it was. The corruption mark is shared by the whole process and outlives
 * a DbEnv, so tests that set it also have to consider clearing it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "db_env.hpp"
#include "schema_describe.hpp"
#include "t_sqlite/marker.hpp"
#include "t_sqlite/migrations.hpp"

namespace vyx::db {
namespace {

using test::DbEnv;
using testkit::read_file;
using testkit::write_file;

std::string golden_path(const std::string& name) { return testkit::source_path("tests/t_sqlite/golden/" + name).string(); }

// Compares with a golden file; VYX_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& actual) {
  // Only the presence of the variable counts, so setting it to 0 also rewrites the files. Nothing
  // is compared in such a run.
  if (std::getenv("VYX_UPDATE_GOLDEN")) {
    write_file(golden_path(name), actual);
    return;
  }
  EXPECT_EQ(actual, read_file(golden_path(name))) << "golden " << name;
}

TEST(CreateDb, NewDatabaseMatchesTheSchemaOfVersion24) {
  DbEnv env;
  testing::internal::CaptureStdout();
  auto r = create_db();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  // A database that did not exist before counts as version 0, so the migrations run from 1 up to
  // 24.
  EXPECT_NE(out.find("Current DB version: 0\n"), std::string::npos);
  EXPECT_NE(out.find("Applying migration 1: Create deduplication tables\n"), std::string::npos);
  EXPECT_NE(out.find("Applying migration 24: Index search exclusions by album\n"), std::string::npos);
  EXPECT_NE(out.find("Database successfully migrated to version 24\n"), std::string::npos);
  auto c = env.raw();
  EXPECT_EQ(*read_user_version(c), 24);
  expect_golden("schema24.txt", test::describe_schema(c, true));
  // create_db() must have given back its place among the active operations by the time it returns.
  EXPECT_EQ(active_db_operations(), 0u);
}

TEST(CreateDb, SecondRunChangesNothing) {
  DbEnv env;
  ASSERT_TRUE(create_db());
  std::string before = test::describe_schema(env.raw(), true);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(create_db());
  std::string out = testing::internal::GetCapturedStdout();
  // Compares the whole output, so a single migration line on the second run would fail the test.
  EXPECT_EQ(out, "Current DB version: 24\nDatabase is up to date.\n");
  EXPECT_EQ(test::describe_schema(env.raw(), true), before);
}

TEST(CreateDb, EmptyFileReceivesTheWholeSchema) {
  DbEnv env;
  write_file(env.db_path(), "");
  ASSERT_TRUE(create_db());
  EXPECT_EQ(*read_user_version(env.raw()), 24);
  EXPECT_FALSE(is_database_corrupted());
}

TEST(CreateDb, RefusedWhileAStorageMigrationRuns) {
  DbEnv env;
  // A mark on an unrelated path, set to show that the refusal leaves existing marks alone.
  mark_database_corrupted("/some/other.db");
  ASSERT_TRUE(begin_db_storage_migration());
  auto r = create_db();
  // Ended before the first ASSERT, since a failing one would leave the test and keep the migration
  // state on for the tests after it.
  end_db_storage_migration();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Database storage migration is in progress.");
  EXPECT_TRUE(is_database_marked_corrupted("/some/other.db"));
  EXPECT_FALSE(std::filesystem::exists(env.db_path()));
}

// A database with a few pages of data, closed so that everything is in the main file.
std::string make_sound_database(DbEnv& env) {
  // EXPECT instead of ASSERT in this function, because ASSERT cannot be used where a value is
  // returned.
  EXPECT_TRUE(create_db());
  {
    // The inner block closes this connection before the pool is cleared and the file is read.
    auto c = env.raw();
    EXPECT_TRUE(c.exec("INSERT INTO albums (name, path) VALUES ('a', '/a');"
                       "INSERT INTO afolders (album_id, name, path) VALUES (1, 'a', '/a');"));
    // 400 rows with 200 characters each come to some 80,000 bytes, well above the 24,576 that the
    // damage test asks for.
    for (int i = 0; i < 400; ++i)
      EXPECT_TRUE(sqlite::execute(c, "INSERT INTO afiles (folder_id, name, size, comments) VALUES (1, ?1, 1, ?2)",
                                  "f" + std::to_string(i), std::string(200, 'x')));
  }
  // SQLite folds the log into the main file when the last connection closes, so pooled ones must
  // go too; otherwise the bytes read below could lack recent rows.
  clear_pooled_connections();
  return read_file(env.db_path());
}

// One way to spoil a database file. apply receives a copy of the bytes, so the caller keeps the
// sound ones for the repair step.
struct Damage {
  const char* name;
  std::string (*apply)(std::string);
};

const Damage kDamages[] = {
    {"random bytes",
     [](std::string s) {
       // The fixed seed yields the same bytes on every run, so a failure can be repeated.
       std::mt19937 rng(7);
       for (auto& ch : s) ch = static_cast<char>(rng());
       return s;
     }},
    {"text", [](std::string) { return std::string("this is not a database at all, just some notes\n"); }},
    {"truncated", [](std::string s) { return s.substr(0, s.size() / 3); }},
    {"corrupted page",
     [](std::string s) {
       // Page 2 onwards: scribble over the b-tree page headers of a few pages.
       for (std::size_t page = 1; page < 6; ++page)
         for (std::size_t k = 0; k < 64; ++k) s[page * 4096 + k] = static_cast<char>(0xA5 ^ k);
       // With 4096-byte pages the loop starts at offset 4096 and ends at 20,543. The first page,
       // which holds the file header, stays intact, so the file still looks like a database and
       // the damage shows only further in.
       return s;
     }},
};

TEST(CreateDb, DamagedFileIsMarkedRefusedAndLeftUntouched) {
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.name);
    // The position in the table gives each damage its own library, lib-0, lib-1 and so on.
    DbEnv env(std::string("lib-") + std::to_string(&d - kDamages));
    std::string sound = make_sound_database(env);
    // The page damage writes up to byte 20,543, so a smaller file would be indexed past its end.
    ASSERT_GT(sound.size(), 6u * 4096);
    std::string damaged = d.apply(sound);
    write_file(env.db_path(), damaged);
    testing::internal::CaptureStderr();
    auto r = create_db();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Database is corrupted. Please switch to another library.");
    EXPECT_EQ(r.error().code, ErrorCode::corrupted);  // what a library switch decides on
    EXPECT_NE(err.find("corruption detected for '" + env.db_path() + "'"), std::string::npos) << err;
    EXPECT_TRUE(is_database_corrupted());
    // The pool has to refuse the marked library with the same error, not just create_db().
    auto c = open_pooled_connection();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Database is corrupted. Please switch to another library.");
    EXPECT_EQ(c.error().code, ErrorCode::corrupted);
    // Byte for byte what was written, so the failed run neither repaired nor migrated the file.
    EXPECT_EQ(read_file(env.db_path()), damaged);
    // The read-only check may leave an empty log beside a WAL file, never content.
    std::string wal = env.db_path() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    EXPECT_EQ(active_db_operations(), 0u);

    // Repaired meanwhile: the next run clears the mark and succeeds.
    write_file(env.db_path(), sound);
    // The mark does not block create_db() itself: it looks at the file again, which makes recovery
    // possible without a separate reset.
    ASSERT_TRUE(create_db());
    EXPECT_FALSE(is_database_corrupted());
  }
}

TEST(CreateDb, CorruptedPathUnmarkedWhenAnotherLibraryIsMarked) {
  DbEnv env("a");
  write_file(env.db_path(), "garbage garbage garbage garbage garbage garbage garbage garbage garbage");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_db());
  testing::internal::GetCapturedStderr();
  // Kept now, because db_path() follows the current library and would name b after the switch.
  std::string a = env.db_path();
  EXPECT_TRUE(is_database_marked_corrupted(a));
  env.switch_to("b");
  write_file(env.db_path(), "more garbage more garbage more garbage more garbage more garbage more");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(create_db());
  testing::internal::GetCapturedStderr();
  // Marking b has replaced the mark on a, so just one path is marked at a time.
  EXPECT_FALSE(is_database_marked_corrupted(a));
  // DbEnv restores the configuration source and empties the pool but does not touch the mark, so
  // it is removed here.
  clear_database_corrupted_mark(env.db_path());
}

}  // namespace
}  // namespace vyx::db
