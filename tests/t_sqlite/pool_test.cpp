/*
 * Tests the connection pool, the storage migration that locks it, the corruption mark and the
 * forming of database paths. An open connection counts as an active operation until its handle is
 * destroyed, which puts the connection back in the pool. A storage migration refuses new
 * operations and waits for that count to reach zero, giving up after about five seconds. Pool,
 * migration flag and mark belong to the process, not to a test, so a test that sets the flag or
 * the mark clears it before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <atomic>
#include <vector>

#include "db_env.hpp"
#include "t_sqlite/marker.hpp"

namespace vyx::db {
namespace {

using namespace std::chrono_literals;
using test::DbEnv;

TEST(ConnectionPool, ReusesTheConnectionOfTheSameLibrary) {
  DbEnv env;
  // Kept only to compare addresses: the same sqlite3 handle means that the connection was reused,
  // not opened anew.
  sqlite3* first = nullptr;
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(c) << c.error();
    first = c->connection().get();
    EXPECT_EQ(active_db_operations(), 1u);
  }
  EXPECT_EQ(active_db_operations(), 0u);
  EXPECT_EQ(pooled_connection_count(), 1u);
  auto again = open_pooled_connection();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->connection().get(), first);
  // The pool counts idle connections only, so the one in use has left it.
  EXPECT_EQ(pooled_connection_count(), 0u);
}

TEST(ConnectionPool, ConfiguresEveryNewConnection) {
  DbEnv env;
  auto c = open_pooled_connection();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*sqlite::query_value<std::string>(**c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*sqlite::query_value<int>(**c, "PRAGMA synchronous"), 1);  // NORMAL
  // SQLite keeps this setting per connection, not in the file, so each new connection has to turn
  // it on.
  EXPECT_EQ(*sqlite::query_value<int>(**c, "PRAGMA foreign_keys"), 1);
  // In milliseconds: a statement that meets a lock retries for up to five seconds before it fails.
  EXPECT_EQ(*sqlite::query_value<int>(**c, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(c->path(), (env.home() / "libraries" / "default.db").string());
}

TEST(ConnectionPool, ClosesConnectionsOfAPreviousLibrary) {
  DbEnv env("a");
  { auto c = open_pooled_connection(); ASSERT_TRUE(c); }
  EXPECT_EQ(pooled_connection_count(), 1u);
  env.switch_to("b");
  auto c = open_pooled_connection();
  ASSERT_TRUE(c);
  EXPECT_EQ(pooled_connection_count(), 0u);  // the one for "a" was met and closed
  EXPECT_EQ(std::filesystem::path(c->path()).filename(), "b.db");
}

TEST(ConnectionPool, StorageMigrationRefusesNewOperations) {
  DbEnv env;
  ASSERT_TRUE(begin_db_storage_migration());
  auto c = open_pooled_connection();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Database storage migration is in progress.");
  EXPECT_EQ(current_db_path().error(), "Database storage migration is in progress.");
  EXPECT_EQ(db_path_for_library("x").error(), "Database storage migration is in progress.");
  // A refused open must not leave the count raised, or a later migration would wait for an
  // operation that never ends.
  EXPECT_EQ(active_db_operations(), 0u);
  auto second = begin_db_storage_migration();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Database storage migration is already in progress.");
  EXPECT_TRUE(db_storage_migration_active());  // the first one's flag stays
  // Without this every later open in the process would be refused.
  end_db_storage_migration();
  EXPECT_TRUE(open_pooled_connection());
}

TEST(ConnectionPool, MigrationGivesUpAfterFiveSecondsWhileAConnectionIsHeld) {
  DbEnv env;
  auto held = open_pooled_connection();
  ASSERT_TRUE(held);
  // The thread's closure owns the connection and holds it for six seconds, one longer than the
  // migration is willing to wait.
  std::thread holder([c = std::move(*held)]() mutable { std::this_thread::sleep_for(6s); });
  auto start = std::chrono::steady_clock::now();
  auto r = begin_db_storage_migration();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Database is busy. Please retry after current operations finish.");
  // The lower bound leaves 100 ms of tolerance below five seconds. The upper one stays under the
  // holder's six, so the call returned by its own timeout and not because the connection came
  // back.
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 5900ms);
  // A failed begin takes its flag down itself, so no end call follows here.
  EXPECT_FALSE(db_storage_migration_active());
  EXPECT_TRUE(open_pooled_connection());  // new operations start again at once
  holder.join();
}

TEST(ConnectionPool, MigrationWaitsForAHolderThatReturnsInTime) {
  DbEnv env;
  auto held = open_pooled_connection();
  ASSERT_TRUE(held);
  // The variable held lives to the end of the test, but the move leaves it without a connection.
  // Otherwise the count could not reach zero when the thread finishes.
  std::thread holder([c = std::move(*held)]() mutable { std::this_thread::sleep_for(1s); });
  auto start = std::chrono::steady_clock::now();
  auto r = begin_db_storage_migration();
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the first assertion that can return, since destroying a joinable thread ends the
  // process.
  holder.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(waited, 900ms);
  // Well under five seconds: the wait ends when the connection is returned, not at the timeout.
  EXPECT_LT(waited, 4000ms);
  // The connection that the holder gave back is not kept idle, so the pool has nothing open while
  // storage is moved.
  EXPECT_EQ(pooled_connection_count(), 0u);
  end_db_storage_migration();
}

TEST(ConnectionPool, MarkedPathIsRefusedBeforeThePoolIsTouched) {
  DbEnv env;
  { auto c = open_pooled_connection(); ASSERT_TRUE(c); }
  mark_database_corrupted(env.db_path());
  auto c = open_pooled_connection();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Database is corrupted. Please switch to another library.");
  // The idle connection to the marked file is neither handed out nor closed.
  EXPECT_EQ(pooled_connection_count(), 1u);
  EXPECT_EQ(active_db_operations(), 0u);
  clear_database_corrupted_mark(env.db_path());
}

// There is one slot, not a set: marking b replaces the mark on a. Clearing compares the path
// first, so clearing a then leaves b marked. Case and a trailing slash both make a different path.
TEST(CorruptedMarker, HoldsOnePathComparedExactly) {
  EXPECT_FALSE(is_database_marked_corrupted("/x/a.db"));
  mark_database_corrupted("/x/a.db");
  EXPECT_TRUE(is_database_marked_corrupted("/x/a.db"));
  EXPECT_FALSE(is_database_marked_corrupted("/x/A.db"));
  EXPECT_FALSE(is_database_marked_corrupted("/x/a.db/"));
  mark_database_corrupted("/x/b.db");
  EXPECT_FALSE(is_database_marked_corrupted("/x/a.db"));
  clear_database_corrupted_mark("/x/a.db");  // another path's mark stays
  EXPECT_TRUE(is_database_marked_corrupted("/x/b.db"));
  clear_database_corrupted_mark("/x/b.db");
  EXPECT_FALSE(is_database_marked_corrupted("/x/b.db"));
}

TEST(DbPaths, StorageFolderIsCreatedWhenFormingAPath) {
  DbEnv env;
  // Neither of the two folder levels is made by the test; forming the path has to create both.
  auto custom = env.home() / "elsewhere" / "deep";
  env.set_storage(custom.string());
  auto p = current_db_path();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (custom / "default.db").string());
  EXPECT_TRUE(std::filesystem::is_directory(custom));
  EXPECT_EQ(*db_path_for_library("abc"), (custom / "abc.db").string());
}

}  // namespace
}  // namespace vyx::db

namespace vyx::db {
namespace {

TEST(DbPaths, DefaultSourceReadsTheConfiguration) {
  // DbEnv is not used here, so the path comes from the default source and lies below the data
  // home.
  testkit::TempHome home;
  clear_pooled_connections();
  auto p = current_db_path();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (home.data_home() / "com.vorenta.vyx" / "libraries" / "default.db").string());
  EXPECT_TRUE(std::filesystem::is_directory(home.data_home() / "com.vorenta.vyx" / "libraries"));
  EXPECT_FALSE(std::filesystem::exists(*p));  // forming the path creates no database
}

}  // namespace
}  // namespace vyx::db

namespace vyx::db {
namespace {

TEST(ConnectionPool, ManyThreadsShareThePoolSafely) {
  test::DbEnv env;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(create_db());
  testing::internal::GetCapturedStdout();
  {
    // Foreign keys are on, so the folder that the threads insert into, and its album, must exist
    // first. The block returns the connection before the threads start.
    auto c = open_pooled_connection();
    ASSERT_TRUE((*c)->exec("INSERT INTO albums (id, name, path) VALUES (1, 'a', '/a');"
                           "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', '/a')"));
  }
  constexpr int kThreads = 8, kOps = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int k = 0; k < kOps; ++k) {
        // Opened and released in each round, so the threads keep taking connections from the pool
        // and returning them.
        auto c = open_pooled_connection();
        if (!c) { ++failures; continue; }
        auto r = sqlite::execute(**c, "INSERT INTO afiles (folder_id, name, size) VALUES (1, ?1, 1)",
                                 "f" + std::to_string(t) + "_" + std::to_string(k));
        if (!r) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(active_db_operations(), 0u);
  // At most eight connections are held at once, so no more than eight can be left idle.
  EXPECT_LE(pooled_connection_count(), static_cast<std::size_t>(kThreads));
  auto c = open_pooled_connection();
  // 8 threads with 40 inserts each make 320 rows; a lost insert would show here.
  EXPECT_EQ(*sqlite::query_value<int>(**c, "SELECT COUNT(*) FROM afiles"), kThreads * kOps);
}

}  // namespace
}  // namespace vyx::db

namespace vyx::db {
namespace {

TEST(DbPaths, UnusableStorageFolderIsReportedNotHidden) {
  test::DbEnv env;
  // A regular file stands where a parent folder is needed, so creating the directory below it must
  // fail.
  testkit::write_file(env.home() / "plain-file", "x");
  env.set_storage((env.home() / "plain-file" / "db").string());
  auto c = open_pooled_connection();
  ASSERT_FALSE(c);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(c.error().rfind("Failed to get the database file path: Failed to create database storage directory: ", 0), 0u)
      << c.error();
  EXPECT_EQ(active_db_operations(), 0u);
  testing::internal::CaptureStderr();
  // A path that cannot be formed is logged to stderr and does not count as corruption.
  EXPECT_FALSE(is_database_corrupted());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("is_database_corrupted: failed to resolve current db path: ", 0), 0u);
  EXPECT_FALSE(create_db());
}

}  // namespace
}  // namespace vyx::db
