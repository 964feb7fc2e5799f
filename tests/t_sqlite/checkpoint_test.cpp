/*
 * Checks how SQLite's write-ahead log is folded into the main database file, and how backup names
 * and metadata entries are handled. The checkpoint tests work on a temporary library and look at
 * the files on disk as well as at the returned result. Pooled and separate connections are held
 * open on purpose, because SQLite's log handling depends on who else is connected. The backup
 * tests need no database: they pass text to the helpers and compare the outcome.
 */
#include <gtest/gtest.h>

#include "db_env.hpp"
#include "t_sqlite/backup_names.hpp"
#include "t_sqlite/checkpoint.hpp"

namespace vyx::db {
namespace {

using test::DbEnv;

TEST(Checkpoint, FoldsTheLogIntoTheMainFile) {
  DbEnv env;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(create_db());
  testing::internal::GetCapturedStdout();
  auto held = open_pooled_connection();  // keeps the log from being removed on close
  ASSERT_TRUE(held);
  ASSERT_TRUE(sqlite::execute(**held, "INSERT INTO albums (name, path) VALUES ('a', '/a')"));
  // The insert is committed but still sits in the log, which gives the checkpoint something to
  // move.
  EXPECT_GT(std::filesystem::file_size(env.db_path() + "-wal"), 0u);
  ASSERT_TRUE(checkpoint_database(env.db_path()));
  EXPECT_EQ(std::filesystem::file_size(env.db_path() + "-wal"), 0u);  // truncated
  // The main file alone now holds the row.
  auto copy = env.home() / "copy.db";
  // Copies only the main file, without its log, and only after the checkpoint; an earlier copy
  // would lack whatever was still in the log.
  std::filesystem::copy_file(env.db_path(), copy);
  auto c = sqlite::Connection::open(copy.string(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM albums"), 1);
}

TEST(Checkpoint, MissingFileIsSuccessAndCreatesNothing) {
  DbEnv env;
  auto path = (env.home() / "none.db").string();
  EXPECT_TRUE(checkpoint_database(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Checkpoint, BusyAnswerIsAFailure) {
  DbEnv env;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(create_db());
  testing::internal::GetCapturedStdout();
  auto writer = open_pooled_connection();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(sqlite::execute(**writer, "INSERT INTO albums (name, path) VALUES ('a', '/a')"));
  // A reader inside a transaction pins the log, so a RESTART cannot complete.
  auto reader = env.raw();
  // A plain BEGIN takes no snapshot yet; the SELECT that follows does, and only then does this
  // connection hold back the log.
  ASSERT_TRUE(reader.exec("BEGIN"));
  ASSERT_TRUE(sqlite::query_value<std::int64_t>(reader, "SELECT COUNT(*) FROM albums"));
  // Written after the reader's snapshot, so the log now holds content the reader does not see.
  ASSERT_TRUE(sqlite::execute(**writer, "INSERT INTO albums (name, path) VALUES ('b', '/b')"));
  auto r = run_wal_checkpoint(**writer, "PASSIVE");
  ASSERT_TRUE(r) << r.error();  // passive never reports busy
  // RESTART waits for readers through the busy handler. As this reader stays until the end of the
  // test, 50 ms keeps that wait short.
  sqlite3_busy_timeout((*writer)->get(), 50);
  auto restart = run_wal_checkpoint(**writer, "RESTART");
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error(), "Database checkpoint is busy. Please retry later.");
  ASSERT_TRUE(reader.exec("COMMIT"));
}

TEST(BackupNames, SanitizeKeepsLettersOfEveryScript) {
  EXPECT_EQ(sanitize_backup_name("My/Library:2024"), "My_Library_2024");
  EXPECT_EQ(sanitize_backup_name("Фото 2024"), "Фото 2024");
  // Outer spaces are dropped while the inner one stays.
  EXPECT_EQ(sanitize_backup_name("  padded name  "), "padded name");
  EXPECT_EQ(sanitize_backup_name("照片-v1.0_x"), "照片-v1.0_x");
  EXPECT_EQ(sanitize_backup_name(""), "");
  EXPECT_EQ(sanitize_backup_name("a\tb"), "a_b");
  // The byte 0xff never occurs in UTF-8, so it is replaced by a single underscore like any other
  // refused character.
  EXPECT_EQ(sanitize_backup_name("bad\xff"), "bad_");
}

TEST(BackupNames, MetaLibraryEntry) {
  // The unknown key is ignored, whereas a missing dbSize below is an error.
  auto ok = json::read<BackupMetaLibrary>(json::parse_value(R"({"name":"A","dbSize":12,"extra":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->db_size, 12u);
  auto missing = json::read<BackupMetaLibrary>(json::parse_value(R"({"name":"A"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `dbSize`");
  // An array is accepted as well, with the values in field order.
  EXPECT_TRUE(json::read<BackupMetaLibrary>(json::parse_value(R"(["A", 3])")));
  auto dup = json::read_text<BackupMetaLibrary>(R"({"name":"A","dbSize":1,"dbSize":2})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `dbSize`"), std::string::npos);
}

}  // namespace
}  // namespace vyx::db
