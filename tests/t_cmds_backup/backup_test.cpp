// Backup archives through the command transport: what the archive holds and in which form, the
// description read back, restores as new libraries, and failures that must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <zip.h>

#include "backup_env.hpp"
#include "t_cmds/backup/backup.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/pool.hpp"

using vyx::backup::test::BackupHome;
using vyx::backup::test::read_archive;
using vyx::backup::test::write_archive;
using vyx::cmds::TestTransport;
using Json = vyx::json::Value;
namespace fs = std::filesystem;
namespace testkit = vyx::testkit;

namespace {

// Drives the commands by name through the transport. The private home is declared before the
// transport, so it exists first and is destroyed last. Archives go to a directory of their own,
// where an entry count reveals any leftover temporary file.
class Backup : public ::testing::Test {
 protected:
  // A refused command is recorded as a test failure and gives a null value, so tests that expect
  // an error call the transport directly instead.
  Json backup(const std::vector<std::string>& ids, const fs::path& dest) {
    auto a = t.call("backup_databases", {{"libraryIds", ids}, {"destPath", dest.string()}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value() : Json();
  }
  Json restore(const fs::path& archive, const Json& selections) {
    auto a = t.call("restore_databases", {{"backupPath", archive.string()}, {"selections", selections}});
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? a.value() : Json();
  }
  static Json pick(const std::string& name, bool rename) {
    return Json{{"libraryName", name}, {"shouldRename", rename}};
  }
  // File names only, for comparing the storage directory before and after a command that must
  // leave it alone.
  std::set<fs::path> storage_files() const {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.storage_dir())) out.insert(e.path().filename());
    return out;
  }

  BackupHome home;
  TestTransport t;
  testkit::TempDir out;
};

// Follows one archive from backup through parsing to restore. The three libraries cover a name
// that needs changing to serve as an entry name, a plain name, and a registered library with no
// database file.
TEST_F(Backup, RoundTripKeepsEntryOrderNamesTimesAndContent) {
  home.add_library("default", "Default Library", "home rows");
  home.add_library("trip", "Trip/2024: Rome", "trip rows");
  home.add_library("gone", "Gone");  // registered, but its database file is missing
  const fs::path dest = out / "backup.zip";

  // The ids are deliberately not in registry order: the results follow the request. The unknown
  // "nope" is dropped without an error, and "gone" is left out of the count of 2 although the
  // description still lists it.
  const Json r = backup({"trip", "nope", "gone", "default"}, dest);
  EXPECT_EQ(r["filePath"], dest.string());
  EXPECT_EQ(r["fileSize"], fs::file_size(dest));
  EXPECT_EQ(r["libraryCount"], 2);
  EXPECT_EQ(r["libraryNames"], Json({"Trip/2024: Rome", "Default Library"}));
  EXPECT_EQ(testkit::entry_count(out.path()), 1u);  // no temporary left beside it

  const auto entries = read_archive(dest);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The two descriptions come first, then the databases in request order. In the entry name '/'
  // and ':' each become '_' while the space stays, so "Trip/2024: Rome" gives "Trip_2024_
  // Rome.db".
  EXPECT_EQ(names, (std::vector<std::string>{"backup-info.json", "app-config.json", "Trip_2024_ Rome.db",
                                             "Default Library.db"}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.mtime, vyx::backup::test::zip_epoch()) << e.name;
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
    // On Unix the upper 16 bits of the attributes hold the file mode: 0100644 is a regular file
    // that its owner may write and others may read.
    EXPECT_EQ(e.attributes, 0100644u << 16) << e.name;
  }
  // Both files are stored byte for byte: index 1 is the registry and index 3 the default library,
  // since "gone" has no entry to take up an index.
  EXPECT_EQ(entries[1].content, testkit::read_file(vyx::config::app_config_path().value()));
  EXPECT_EQ(entries[3].content, testkit::read_file(home.db_file("default")));

  // The description: sorted keys, two-space indent, each library with its entry.
  const Json info = vyx::json::parse_value(entries[0].content);
  EXPECT_EQ(entries[0].content, info.dump(2));
  const std::int64_t trip_size = fs::file_size(home.db_file("trip"));
  EXPECT_EQ(info["libraries"], vyx::json::parse_value(R"([
      {"dbSize": )" + std::to_string(trip_size) + R"(, "entryName": "Trip_2024_ Rome.db", "name": "Trip/2024: Rome"},
      {"dbSize": 0, "entryName": "Gone.db", "name": "Gone"},
      {"dbSize": )" + std::to_string(fs::file_size(home.db_file("default"))) +
                                           R"(, "entryName": "Default Library.db", "name": "Default Library"}])"));

  auto parsed = t.call("parse_backup_file", {{"path", dest.string()}});
  ASSERT_TRUE(parsed.ok) << parsed.json;
  EXPECT_EQ(parsed.value()["createdAt"], info["createdAt"]);
  EXPECT_GT(info["createdAt"].get<std::int64_t>(), 1'600'000'000);
  // Checked in the raw answer because the order of the keys matters here: name comes before
  // dbSize, and entryName is not passed on.
  EXPECT_NE(parsed.json.find(R"({"name":"Gone","dbSize":0})"), std::string::npos) << parsed.json;

  // Restored as new libraries beside the old ones, which stay as they are.
  const auto before = home.config();
  // "Gone" is listed in the description but has no entry, so it is skipped without failing the
  // others. The first selection asks for a rename and gets " (1)", while the last keeps its name
  // even though a library already has it.
  const Json restored = restore(dest, Json::array({pick("Trip/2024: Rome", true), pick("Gone", true),
                                                   pick("Default Library", false)}));
  EXPECT_EQ(restored.dump(), R"j({"restoredCount":2,"restoredNames":["Trip/2024: Rome (1)","Default Library"]})j");
  const auto after = home.config();
  ASSERT_EQ(after.libraries.size(), before.libraries.size() + 2);
  EXPECT_EQ(after.current_library_id, before.current_library_id);
  for (std::size_t i = 0; i < before.libraries.size(); ++i) EXPECT_EQ(after.libraries[i].id, before.libraries[i].id);
  // Restored libraries are appended in selection order, so the first new one sits just past the
  // old count.
  const auto& added = after.libraries[before.libraries.size()];
  EXPECT_EQ(added.name, "Trip/2024: Rome (1)");
  EXPECT_EQ(added.id.size(), 36u);
  // A UUID in text form has 36 characters, and the version digit follows 8 digits, a hyphen, 4
  // digits and a hyphen, which is index 14.
  EXPECT_EQ(added.id[14], '4');  // a version 4 UUID
  EXPECT_FALSE(added.hidden);
  EXPECT_EQ(BackupHome::mark_of(home.db_file(added.id)), "trip rows");
  // Looked up by id, since two libraries are now called "Default Library" and db_of_name would
  // find the old one.
  EXPECT_EQ(BackupHome::mark_of(home.db_file(after.libraries.back().id)), "home rows");
  EXPECT_EQ(BackupHome::mark_of(home.db_file("default")), "home rows");
}

// All three names turn into "a_b", so the second and third entries get the suffixes _2 and _3.
// Restore must therefore go by the entry name recorded in the description, as the safe name alone
// would lead each selection to "a_b.db".
TEST_F(Backup, LibrariesWhoseNamesShareAnEntryNameAreEachRestored) {
  home.add_library("default", "a/b", "first");
  home.add_library("l2", "a_b", "second");
  home.add_library("l3", "a:b", "third");
  const fs::path dest = out / "b.zip";
  backup({"default", "l2", "l3"}, dest);
  const auto entries = read_archive(dest);
  // Two descriptions and three databases.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].name, "a_b.db");
  EXPECT_EQ(entries[3].name, "a_b_2.db");
  EXPECT_EQ(entries[4].name, "a_b_3.db");

  // Selected in the reverse of archive order, so that matching by position would give the wrong
  // rows and show up in the marks below.
  const Json restored = restore(dest, Json::array({pick("a:b", true), pick("a_b", true), pick("a/b", true)}));
  EXPECT_EQ(restored["restoredNames"], Json({"a:b (1)", "a_b (1)", "a/b (1)"}));
  EXPECT_EQ(BackupHome::mark_of(home.db_of_name("a:b (1)")), "third");
  EXPECT_EQ(BackupHome::mark_of(home.db_of_name("a_b (1)")), "second");
  EXPECT_EQ(BackupHome::mark_of(home.db_of_name("a/b (1)")), "first");
}

// Here the description has no entryName, so restore derives the entry from the library name: "Old:
// One" leads to "Old_ One.db". The dbSize of 1 does not match the real content, and the restore
// still succeeds.
TEST_F(Backup, ArchivesWithoutEntryNamesAreRestoredByTheSafeName) {
  const fs::path archive = out / "old.zip";
  std::string db_bytes;
  {
    // This library only supplies the bytes of a real database for the handmade archive.
    home.add_library("src", "Src", "old rows");
    db_bytes = testkit::read_file(home.db_file("src"));
  }
  write_archive(archive, {{"backup-info.json", R"({"createdAt":5,"libraries":[{"name":"Old: One","dbSize":1}]})"},
                          {"Old_ One.db", db_bytes}});
  const Json restored = restore(archive, Json::array({pick("Old: One", false), pick("Old: One", false)}));
  // An entry is restored once, for the first selection that names it.
  EXPECT_EQ(restored.dump(), R"({"restoredCount":1,"restoredNames":["Old: One"]})");
  EXPECT_EQ(BackupHome::mark_of(home.db_of_name("Old: One")), "old rows");
}

// Each restore adds to the registry that the next one sees. "N" and "N (1)" are taken, so the
// rename gives "N (2)"; without a rename a second "N" is accepted.
TEST_F(Backup, RestoredNamesAvoidTakenOnesOnlyWhenAskedTo) {
  home.add_library("default", "N", "n");
  home.add_library("n1", "N (1)", "n1");
  const fs::path dest = out / "n.zip";
  backup({"default"}, dest);
  EXPECT_EQ(restore(dest, Json::array({pick("N", true)}))["restoredNames"], Json({"N (2)"}));
  EXPECT_EQ(restore(dest, Json::array({pick("N", false)}))["restoredNames"], Json({"N"}));
  // A selection that the archive does not list gives an empty result, not an error.
  const Json none = restore(dest, Json::array({pick("Missing", true)}));
  EXPECT_EQ(none.dump(), R"({"restoredCount":0,"restoredNames":[]})");
  std::vector<std::string> names;
  for (const auto& lib : home.config().libraries) names.push_back(lib.name);
  EXPECT_EQ(names, (std::vector<std::string>{"N", "N (1)", "N (2)", "N"}));
}

// The destination already holds a file, and a fault is raised at each of three steps in turn.
// Whatever the step, the old content must survive, with no second file beside it.
TEST_F(Backup, AFailedBackupKeepsTheEarlierArchive) {
  home.add_library("default", "Home", "rows");
  const fs::path dest = out / "keep.zip";
  testkit::write_file(dest, "earlier archive");
  for (auto step : {vyx::backup::BackupStep::created, vyx::backup::BackupStep::add_database,
                    vyx::backup::BackupStep::finalize}) {
    vyx::backup::BackupOptions options;
    options.fault = [step](vyx::backup::BackupStep s) -> vyx::Status {
      if (s == step) return vyx::fail("No space left on device (os error 28)");
      return vyx::ok();
    };
    auto r = vyx::backup::backup_databases({"default"}, dest.string(), options);
    ASSERT_FALSE(r) << static_cast<int>(step);
    EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    EXPECT_EQ(testkit::read_file(dest), "earlier archive");
    EXPECT_EQ(testkit::entry_count(out.path()), 1u);
    // A flag left set would make later backups and restores answer that a migration is in
    // progress.
    EXPECT_FALSE(vyx::db::db_storage_migration_active());
  }
  // With no fault the same destination is replaced, now holding two descriptions and one database.
  ASSERT_TRUE(vyx::backup::backup_databases({"default"}, dest.string(), {}));
  EXPECT_EQ(read_archive(dest).size(), 3u);
}

TEST_F(Backup, RefusalsCreateNoFile) {
  home.add_library("default", "Home", "rows");
  const fs::path dest = out / "none.zip";
  // An empty list and a list of only unknown ids end in the same refusal.
  for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{"nope"}}) {
    auto a = t.call("backup_databases", {{"libraryIds", ids}, {"destPath", dest.string()}});
    EXPECT_EQ(a.error(), "No libraries selected for backup.");
  }
  // Takes the migration flag as another operation would, which must turn away both commands. The
  // restore names an archive that does not exist, so its answer shows that the flag is checked
  // before the file is opened.
  ASSERT_TRUE(vyx::db::begin_db_storage_migration());
  EXPECT_EQ(t.call("backup_databases", {{"libraryIds", {"default"}}, {"destPath", dest.string()}}).error(),
            "Database storage migration is already in progress.");
  EXPECT_EQ(t.call("restore_databases", {{"backupPath", dest.string()}, {"selections", Json::array()}}).error(),
            "Database storage migration is already in progress.");
  // Must be released before the next case, which would otherwise be refused for the flag and not
  // for the missing directory.
  vyx::db::end_db_storage_migration();
  // Finding the prefix at position 0 is a starts-with test, which leaves the rest of the message
  // free.
  EXPECT_EQ(t.call("backup_databases", {{"libraryIds", {"default"}}, {"destPath", (out / "no/such/dir.zip").string()}})
                .error()
                .rfind("Failed to create backup file: No such file or directory", 0),
            0u);
  EXPECT_EQ(testkit::entry_count(out.path()), 0u);
  EXPECT_FALSE(vyx::db::db_storage_migration_active());
}

TEST_F(Backup, ABackupWaitsAtMostFiveSecondsForRunningDatabaseWork) {
  home.add_library("default", "Home", "rows");
  const fs::path dest = out / "busy.zip";
  {
    // The inner scope gives the connection back at its end. The same backup is refused while it is
    // held and succeeds at the end of the test, so the refusal leaves nothing blocked.
    auto held = vyx::db::open_pooled_connection();  // an operation that does not end in time
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(t.call("backup_databases", {{"libraryIds", {"default"}}, {"destPath", dest.string()}}).error(),
              "Database is busy. Please retry after current operations finish.");
  }
  EXPECT_EQ(testkit::entry_count(out.path()), 0u);
  EXPECT_FALSE(vyx::db::db_storage_migration_active());
  backup({"default"}, dest);
}

// Three kinds of damage: altered bytes inside an entry, a file cut in half, and plain text. The
// first gets past opening the archive and fails only on reading the entry; the other two fail at
// opening.
TEST_F(Backup, ADamagedArchiveIsRefusedWithNothingAdded) {
  // Rows that deflate poorly, so the database entry is long.
  std::string noise(100000, ' ');
  // The fixed seed gives the same letters on every run. At about 4.7 bits a letter, 100000 of them
  // still take tens of kilobytes when deflated, far more than the 1064 bytes the damage below
  // reaches into.
  std::uint32_t seed = 12345;
  for (char& ch : noise) ch = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  home.add_library("default", "Home", noise);
  const fs::path dest = out / "good.zip";
  backup({"default"}, dest);
  const auto before_files = storage_files();
  const auto before_config = testkit::read_file(vyx::config::app_config_path().value());

  // Damage the middle of the database entry's compressed bytes: the directories still agree, so
  // only reading the entry to its end can tell.
  std::string bytes = testkit::read_file(dest);
  std::size_t data = std::string::npos;
  // Visits each local file header signature. The name starts 30 bytes into the header, and its
  // length and that of the extra field are at offsets 26 and 28, so the compressed data begins
  // after both.
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    // ZIP stores numbers with the low byte first.
    const auto u16 = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8; };
    if (bytes.compare(at + 30, 7, "Home.db") == 0) data = at + 30 + u16(at + 26) + u16(at + 28);
  }
  ASSERT_NE(data, std::string::npos);
  const std::size_t at = data + 1000;
  ASSERT_LT(at + 64, bytes.size());
  // XOR with a nonzero value changes every one of the 64 bytes and keeps the file's length, so the
  // offsets in the directory stay right.
  for (std::size_t i = at; i < at + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  const fs::path damaged = out / "damaged.zip";
  testkit::write_file(damaged, bytes);
  auto a = t.call("restore_databases", {{"backupPath", damaged.string()}, {"selections", {pick("Home", true)}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error().rfind("Failed to read zip entry 'Home.db': ", 0), 0u) << a.error();

  // A truncated archive and a file that is no archive at all.
  testkit::write_file(out / "short.zip", bytes.substr(0, bytes.size() / 2));
  testkit::write_file(out / "text.zip", "hello");
  for (const char* name : {"short.zip", "text.zip"}) {
    a = t.call("restore_databases", {{"backupPath", (out / name).string()}, {"selections", {pick("Home", true)}}});
    EXPECT_EQ(a.error().rfind("Failed to read backup zip: ", 0), 0u) << a.error();
    EXPECT_EQ(t.call("parse_backup_file", {{"path", (out / name).string()}}).error().rfind("Failed to read backup zip: ", 0),
              0u);
  }
  // One comparison for all the failed restores above: no database file left in storage and no
  // change to the registry.
  EXPECT_EQ(storage_files(), before_files);
  EXPECT_EQ(testkit::read_file(vyx::config::app_config_path().value()), before_config);
  EXPECT_FALSE(vyx::db::db_storage_migration_active());
}

// The archive is good and only the registry write fails, so the restore has to take back whatever
// it put in storage.
TEST_F(Backup, ARestoreThatCannotBeRegisteredRemovesItsFiles) {
  home.add_library("default", "Home", "rows");
  const fs::path dest = out / "r.zip";
  backup({"default"}, dest);
  const auto before_files = storage_files();
  const auto before_config = testkit::read_file(vyx::config::app_config_path().value());
  // Fails a single step of the config write and lets the others pass.
  vyx::config::config_store().set_write_fault([](vyx::config::WriteStep s) -> std::optional<std::string> {
    if (s == vyx::config::WriteStep::SyncTemp) return "Input/output error (os error 5)";
    return std::nullopt;
  });
  auto a = t.call("restore_databases", {{"backupPath", dest.string()}, {"selections", {pick("Home", true)}}});
  // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
  // fault installed.
  vyx::config::config_store().set_write_fault({});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("Input/output error (os error 5)"), std::string::npos) << a.error();
  EXPECT_EQ(storage_files(), before_files);
  EXPECT_EQ(testkit::read_file(vyx::config::app_config_path().value()), before_config);
  EXPECT_FALSE(vyx::db::db_storage_migration_active());
}

// Each case goes one stage further: no description entry, bytes that are not valid UTF-8, no
// library list, and a library without its size. The message must say which stage failed.
TEST_F(Backup, ParseNamesWhatIsWrongWithTheDescription) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error_prefix;
  };
  for (const Case& c : {
           Case{{{"x.db", "x"}}, "Invalid backup file: missing backup-info.json"},
           Case{{{"backup-info.json", "\xff\xfe"}}, "Failed to read backup-info.json: "},
           Case{{{"backup-info.json", R"({"createdAt":1})"}}, "Failed to parse backup-info.json: missing field `libraries`"},
           Case{{{"backup-info.json", R"({"createdAt":1,"libraries":[{"name":"a"}]})"}},
                "Failed to parse backup-info.json: missing field `dbSize`"},
       }) {
    const fs::path archive = out / "p.zip";
    // The same path serves every case, as write_archive truncates what is there.
    write_archive(archive, c.entries);
    auto a = t.call("parse_backup_file", {{"path", archive.string()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error().rfind(c.error_prefix, 0), 0u) << a.error();
  }
  EXPECT_EQ(t.call("parse_backup_file", {{"path", (out / "absent.zip").string()}}).error(),
            "Failed to open backup file: No such file or directory (os error 2)");
  // Unknown fields are ignored at both levels and left out of the answer. The listed library has
  // no database entry, which parsing does not mind.
  const fs::path extra = out / "extra.zip";
  write_archive(extra, {{"backup-info.json", R"({"createdAt":7,"libraries":[{"name":"a","dbSize":3,"more":1}],"x":0})"}});
  EXPECT_EQ(t.call("parse_backup_file", {{"path", extra.string()}}).json,
            R"({"createdAt":7,"libraries":[{"name":"a","dbSize":3}]})");
}

}  // namespace
