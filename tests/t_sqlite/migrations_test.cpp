/*
 * Builds databases of older schema versions from SQL scripts, runs create_db over them, and checks
 * that schema and rows come out right. The expected schema is not written down here: it is the
 * description of a database created new, so an upgraded file and a new one must agree. The scripts
 * are run first through a plain connection, then create_db migrates the file, and the checks read
 * the result through another plain connection.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "db_env.hpp"
#include "fixtures.hpp"
#include "schema_describe.hpp"
#include "t_sqlite/migrations.hpp"

namespace vyx::db {
namespace {

using test::DbEnv;

// Writes a database of `version` made by the fixture scripts.
void write_old_database(const std::string& path, int version) {
  // The connection is local, so the file is closed again before the caller runs create_db on it.
  auto c = sqlite::Connection::open(path, kOpenFlags);
  ASSERT_TRUE(c);
  // SQLite then does not wait for the disk; a crash could only cost a test file.
  ASSERT_TRUE(c->exec("PRAGMA synchronous = OFF"));
  std::vector<std::string> scripts = {"v0.sql"};
  // The scripts build on each other: version 17 runs v0, up5, up16 and up17, in that order.
  for (int v : {5, 16, 17, 18, 19, 20, 23})
    if (v <= version) scripts.push_back("up" + std::to_string(v) + ".sql");
  // Added for version 5 alone, which is why that version is the one that loses a row in the count
  // of the migration test.
  if (version == 5) scripts.push_back("v5_duplicates.sql");
  for (const auto& s : scripts) {
    auto r = c->exec(test::fixture_sql(s));
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
}

// GoogleTest allows a single stdout capture at a time, so this must not be called while a caller
// is capturing.
Status quiet_create_db() {
  testing::internal::CaptureStdout();
  auto r = create_db();
  testing::internal::GetCapturedStdout();
  return r;
}

// The environment ends with this function; the description is text and outlives it.
std::string new_database_schema() {
  DbEnv env("fresh");
  EXPECT_TRUE(quiet_create_db());
  return test::describe_schema(env.raw(), false);
}

// file id -> its tag names
std::map<std::int64_t, std::set<std::string>> file_tags(const sqlite::Connection& c) {
  // The inner join leaves out files without tags. Callers index the map with [], so such a file
  // reads as an empty set and fails the comparison instead of throwing.
  std::map<std::int64_t, std::set<std::string>> out;
  auto st = c.prepare("SELECT ft.file_id, t.name FROM afile_tags ft JOIN atags t ON t.id = ft.tag_id");
  while (*st->step()) out[*st->row().get<std::int64_t>(0)].insert(*st->row().get<std::string>(1));
  return out;
}

// A failed query is reported here and yields T{}, so the test runs on. Even where 0 is the
// expected value, the failure is still recorded.
template <class T>
T value(const sqlite::Connection& c, const std::string& sql) {
  auto v = sqlite::query_value<T>(c, sql);
  EXPECT_TRUE(v) << sql << ": " << v.error();
  return v ? *v : T{};
}

TEST(Migrations, OldFilesReachVersion24WithTheirRows) {
  const std::string expected_schema = new_database_schema();
  // Each version that the scripts can produce, so every starting point is migrated in one go to
  // 24.
  for (int version : {0, 5, 16, 17, 18, 19, 20, 23}) {
    SCOPED_TRACE("version " + std::to_string(version));
    DbEnv env("v" + std::to_string(version));
    write_old_database(env.db_path(), version);
    std::int64_t files_before;
    {
      // Scoped so that this connection is closed before the migration starts.
      auto c = env.raw();
      files_before = value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles");
    }
    // Captured here and not through quiet_create_db, because the text is checked below and printed
    // if the migration fails.
    testing::internal::CaptureStdout();
    auto r = create_db();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error() << "\n" << out;
    EXPECT_NE(out.find("Current DB version: " + std::to_string(version) + "\n"), std::string::npos);
    EXPECT_NE(out.find("Database successfully migrated to version 24\n"), std::string::npos);

    auto c = env.raw();
    EXPECT_EQ(value<int>(c, "PRAGMA user_version"), 24);
    EXPECT_EQ(test::describe_schema(c, false), expected_schema);
    EXPECT_FALSE(*sqlite::query_optional<std::string>(c, "PRAGMA foreign_key_check")) << "dangling references";

    // Rows are kept, except the older duplicate of one (folder, name).
    EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles"), files_before - (version == 5 ? 1 : 0));
    EXPECT_EQ(value<std::string>(c, "SELECT comments FROM afiles WHERE id = 4"), "same name, other case");
    EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM athumbs"), 2);
    EXPECT_EQ(value<std::string>(c, "SELECT bbox FROM faces WHERE id = 1"), "1,2,3,4");

    // Tags that differed only in case are one root tag now, with every file link kept.
    auto tags = file_tags(c);
    if (version < 23) {
      EXPECT_EQ(tags[1], (std::set<std::string>{"Travel"}));
      EXPECT_EQ(tags[2], (std::set<std::string>{"Travel"}));
      EXPECT_EQ(tags[3], (std::set<std::string>{"Travel"}));
    }
    EXPECT_EQ(tags[4], (std::set<std::string>{"Food"}));
    EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM atags WHERE name = 'Travel' COLLATE NOCASE"), 1);
    EXPECT_FALSE(c.exec("INSERT INTO atags (name) VALUES ('FOOD')"));  // roots are unique without case

    // Metadata is read again for images and RAW files of files older than version 20.
    if (version < 20) {
      // The two zero counts cover both directions: no file of type 2 is pending, and no file of
      // type 1 or 3 has been passed over.
      EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles WHERE metadata_pending = 1 AND file_type = 2"), 0);
      EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles WHERE metadata_pending = 0 AND file_type IN (1, 3)"), 0);
    }
    if (version >= 16) {
      EXPECT_EQ(tags[8], (std::set<std::string>{"Sea"}));
      EXPECT_EQ(value<std::int64_t>(c, "SELECT id FROM atags WHERE name = 'Sea' AND parent_id IS NULL"), 7);
      EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM acollections_files"), 2);
      EXPECT_EQ(value<std::int64_t>(c, "SELECT is_keep FROM similarity_group_items WHERE file_id = 1"), 1);
      EXPECT_EQ(value<std::string>(c, "SELECT media_subtype FROM afiles WHERE id = 8"), "live_photo");
      ASSERT_TRUE(c.exec("INSERT INTO atags (name) VALUES ('New')"));
      EXPECT_GT(value<std::int64_t>(c, "SELECT id FROM atags WHERE name = 'New'"), 7);  // above the old counter
    }
    if (version >= 18) { EXPECT_EQ(value<std::string>(c, "SELECT excluded_folders FROM albums"), "[\"raw\"]"); }
    if (version >= 23) { EXPECT_EQ(value<std::int64_t>(c, "SELECT parent_id FROM atags WHERE id = 10"), 1); }

    // The pooled connection that ran the rebuild still enforces foreign keys.
    auto pooled = open_pooled_connection();
    ASSERT_TRUE(pooled);
    EXPECT_EQ(value<int>(**pooled, "PRAGMA foreign_keys"), 1);
  }
}

// Of the rows that share folder and name, the one with id 6 must survive, and references have to
// follow: the album cover points to 6, while a person's cover face is either kept or set to null.
TEST(Migrations, Version5DuplicatesKeepTheNewestRow) {
  DbEnv env;
  write_old_database(env.db_path(), 5);
  ASSERT_TRUE(quiet_create_db());
  auto c = env.raw();
  EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles WHERE name = 'dup.jpg'"), 1);
  EXPECT_EQ(value<std::int64_t>(c, "SELECT id FROM afiles WHERE name = 'dup.jpg'"), 6);
  EXPECT_EQ(value<std::int64_t>(c, "SELECT COUNT(*) FROM afiles WHERE name = 'DUP.jpg'"), 1);  // exact names
  EXPECT_EQ(value<std::int64_t>(c, "SELECT cover_file_id FROM albums WHERE id = 1"), 6);
  // COALESCE turns NULL into a text, so the cleared cover can be read as a plain string.
  EXPECT_EQ(value<std::string>(c, "SELECT COALESCE(cover_face_id, 'null') FROM persons WHERE id = 2"), "null");
  EXPECT_EQ(value<std::int64_t>(c, "SELECT cover_face_id FROM persons WHERE id = 1"), 1);
  // The pair of folder and name is unique after the migration, so adding it again must fail.
  EXPECT_FALSE(c.exec("INSERT INTO afiles (folder_id, name, size) VALUES (1, 'dup.jpg', 1)"));
}

TEST(Migrations, UpToDateFileIsLeftAlone) {
  DbEnv env;
  ASSERT_TRUE(quiet_create_db());
  auto c = env.raw();
  // The second run finds version 24 already there. Comparing the whole output, not a part of it,
  // shows that no migration step reported anything.
  testing::internal::CaptureStdout();
  auto r = run_migrations(c);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Current DB version: 24\nDatabase is up to date.\n");
  EXPECT_TRUE(r);
}

TEST(Migrations, TableHasColumnComparesNamesExactly) {
  DbEnv env;
  ASSERT_TRUE(quiet_create_db());
  auto c = env.raw();
  EXPECT_TRUE(*table_has_column(c, "afiles", "rating"));
  // SQLite itself ignores case in column names, so this answer cannot come from simply trying a
  // query with the name.
  EXPECT_FALSE(*table_has_column(c, "afiles", "Rating"));
  // A table that does not exist gives a plain false, not an error.
  EXPECT_FALSE(*table_has_column(c, "no_such_table", "id"));
}

}  // namespace
}  // namespace vyx::db
