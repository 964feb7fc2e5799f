// app-config.json on disk: the default, repair of a stale tail, the corrupt-file backup and the
// rebuild from database files, atomic writes that survive failures, the lock and the id cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "testkit.hpp"

namespace vyx::config {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::read_file;
using testkit::write_file;

class ConfigFile : public testing::Test {
 protected:
  fs::path app_dir() const { return home.data_home() / "com.vorenta.vyx"; }
  fs::path config_path() const { return app_dir() / "app-config.json"; }
  fs::path libraries() const { return app_dir() / "libraries"; }

  // Names of the entries of the application folder (backups, temporaries, the file).
  std::set<std::string> app_dir_entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir())) names.insert(e.path().filename().string());
    return names;
  }

  void touch_library_db(const std::string& name) {
    fs::create_directories(libraries());
    write_file(libraries() / name, "");
  }

  AppConfig two_libraries() {
    AppConfig c = default_app_config(clock);
    c.libraries.push_back(Library{.id = "3f2a9c1e-0000-4000-8000-000000000000", .name = "Trips", .created_at = 5, .state = {}});
    c.current_library_id = c.libraries[1].id;
    c.db_storage_dir = "/mnt/photos/db";
    return c;
  }

  std::string serialized(const AppConfig& c) {
    auto text = serialize_app_config(c);
    EXPECT_TRUE(text);
    return *text;
  }

  testkit::TempHome home;
  FakeClock clock;
  ConfigStore store{clock};
};

TEST_F(ConfigFile, MissingFileGivesTheDefaultAndWritesIt) {
  auto c = store.read();
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->libraries.size(), 1u);
  EXPECT_EQ(c->libraries[0].id, "default");
  EXPECT_EQ(c->libraries[0].name, "Default Library");
  EXPECT_EQ(c->libraries[0].created_at, 1'700'000'000);
  EXPECT_EQ(c->current_library_id, "default");
  EXPECT_EQ(c->last_selected_item_index, -1);

  std::string text = read_file(config_path());
  EXPECT_THAT(text, StartsWith("{\n  \"debug\": false,\n  \"last_selected_item_index\": -1,\n"
                               "  \"db_storage_dir\": null,\n  \"thumbnail_cache_dir\": null,\n"
                               "  \"current_library_id\": \"default\",\n  \"libraries\": [\n    {\n"
                               "      \"id\": \"default\",\n"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(text, HasSubstr("\"smartAlbums\": [],"));

  // Reading again changes nothing.
  auto again = store.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(serialized(*again), text);
  EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(ConfigFile, ReadingRulesOfTheFile) {
  struct Case {
    std::string text;
    bool corrupt;
  };
  const std::string libs = R"("libraries": [{"id": "default", "name": "D", "created_at": 1}])";
  const Case cases[] = {
      {R"({"db_storage_dir": null, "current_library_id": "default", )" + libs + "}", false},
      {R"({"debug": null, "current_library_id": "default", )" + libs + "}", true},
      {R"({"current_library_id": "default", "current_library_id": "default", )" + libs + "}", true},
      {R"({"current_library_id": "default"})", true},
      {R"(["default", false])", true},  // array form: booleans first
      {R"([true, 4, null, "/t", "default", [["default", "D", 1]]])", false},
  };
  for (const Case& c : cases) {
    write_file(config_path(), c.text);
    testing::internal::CaptureStderr();
    auto r = store.read();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(!err.empty(), c.corrupt) << c.text << ": " << err;
    if (!c.corrupt) {
      EXPECT_FALSE(r->db_storage_dir) << c.text;
      EXPECT_EQ(r->libraries.at(0).name, "D");
      // The state of an entry without one is the default state.
      EXPECT_EQ(json::dump(r->libraries[0].state), json::dump(LibraryState{}));
    }
  }
  write_file(config_path(), R"({"current_library_id": "default", )" + libs + "}");
  auto r = store.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_selected_item_index, -1);
  EXPECT_FALSE(r->debug);
}

TEST_F(ConfigFile, StaleTailIsDroppedAndTheFirstValueKept) {
  AppConfig c = two_libraries();
  std::string good = serialized(c);
  write_file(config_path(), "  \n" + good + "ary\": []\n}\n}");
  auto r = store.read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(serialized(*r), good);
  EXPECT_EQ(read_file(config_path()), good);
  EXPECT_EQ(app_dir_entries(), std::set<std::string>{"app-config.json"});
  EXPECT_EQ(clock.steady_now().time_since_epoch().count(), 0);  // no retry was needed
}

TEST_F(ConfigFile, UnreadableFileFailsAtOnceWithoutBackup) {
  fs::create_directories(config_path());  // a folder where the file should be: open works, read fails
  auto r = store.read();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("Failed to read config file: Is a directory"));
  EXPECT_EQ(app_dir_entries(), std::set<std::string>{"app-config.json"});
  EXPECT_EQ(clock.steady_now().time_since_epoch().count(), 0);
}

TEST_F(ConfigFile, CorruptFileIsBackedUpAndRebuiltFromDatabaseFiles) {
  touch_library_db("3f2a9c1e-77aa-4bb0-9cc1-000000000001.db");
  // Creation times count in whole seconds: let the next second begin (plus a margin, as file
  // times come from the kernel's coarse clock, a tick behind).
  auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) == start)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  touch_library_db("default.db");
  touch_library_db("default.db-wal");
  touch_library_db("default.db-shm");
  touch_library_db("NOTES.DB");
  touch_library_db("libraries.db");  // not a usable id: it would name the program's own folder
  touch_library_db(" .db");
  fs::create_directories(libraries() / "folder");
  write_file(config_path(), "{\"debug\": fal");

  testing::internal::CaptureStderr();
  auto r = store.read();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();

  // Three reads 30 ms apart, the last wait included.
  EXPECT_EQ(clock.steady_now().time_since_epoch(), std::chrono::milliseconds(90));
  ASSERT_EQ(r->libraries.size(), 2u);
  EXPECT_EQ(r->libraries[0].name, "Library 3f2a9c1e");
  EXPECT_EQ(r->libraries[1].name, "Default Library");
  EXPECT_LT(r->libraries[0].created_at, r->libraries[1].created_at);
  EXPECT_EQ(r->current_library_id, "default");
  EXPECT_FALSE(r->db_storage_dir);

  std::string backup = "app-config-corrupt-" + std::to_string(clock.now_unix_seconds().count()) + ".json";
  EXPECT_EQ(app_dir_entries(), (std::set<std::string>{"app-config.json", "libraries", backup}));
  EXPECT_EQ(read_file(app_dir() / backup), "{\"debug\": fal");
  EXPECT_EQ(read_file(config_path()), serialized(*r));
  EXPECT_THAT(err, HasSubstr("Failed to parse config file: "));
  EXPECT_THAT(err, HasSubstr(" Backed up to '" + (app_dir() / backup).string() +
                             "'. Recovered app config from existing library database files."));
  EXPECT_THAT(err, HasSubstr("Invalid library id `libraries`"));
}

TEST_F(ConfigFile, RebuildKeepsListingOrderForEqualTimesAndPrefersTheFirst) {
  // Without birth times both entries get the same time; with them, the older one comes first.
  touch_library_db("b.db");
  touch_library_db("a.db");
  write_file(config_path(), "");
  testing::internal::CaptureStderr();
  auto r = store.read();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->libraries.size(), 2u);
  EXPECT_EQ(r->current_library_id, r->libraries[0].id);
  EXPECT_EQ(r->libraries[0].name, "Library " + r->libraries[0].id);
}

TEST_F(ConfigFile, CorruptFileWithoutDatabasesFallsBackToTheDefault) {
  write_file(config_path(), "[1, 2");
  testing::internal::CaptureStderr();
  auto r = store.read();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->current_library_id, "default");
  EXPECT_THAT(err, HasSubstr(" Failed to recover from library DB files: No library database files found. "
                             "Falling back to default config."));
  EXPECT_EQ(read_file(config_path()), serialized(*r));
}

TEST_F(ConfigFile, UnsafeLibraryIdsAreRejected) {
  for (std::string id : {"default", "3f2a9c1e-77aa-4bb0-9cc1-000000000001", "Holiday 2024", "ü"})
    EXPECT_TRUE(check_library_id(id)) << id;
  for (std::string id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "libraries", "models", ".hidden", std::string("a\0b", 3)})
    EXPECT_FALSE(check_library_id(id)) << id;

  // A hand-edited id never reaches a path: the file counts as corrupt and is set aside.
  for (std::string field : {R"("current_library_id": "../../x", "libraries": [{"id": "default", "name": "D", "created_at": 1}])",
                            R"("current_library_id": "default", "libraries": [{"id": "../x", "name": "D", "created_at": 1}])"}) {
    write_file(config_path(), "{" + field + "}");
    testing::internal::CaptureStderr();
    auto r = store.read();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_THAT(err, HasSubstr("Failed to parse config file: Invalid library id `../"));
    EXPECT_TRUE(check_library_ids(*r));
  }

  // Nor can a new entry with such an id be saved.
  auto held = store.lock();
  ASSERT_TRUE(held);
  AppConfig c = two_libraries();
  ASSERT_TRUE(store.save(*held, c));
  std::string before = read_file(config_path());
  c.libraries.push_back(Library{.id = "..", .name = "x", .created_at = 1, .state = {}});
  auto saved = store.save(*held, c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Invalid library id `..`");
  EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(ConfigFile, FailedWriteLeavesThePreviousFileIntact) {
  struct Case {
    WriteStep step;
    std::string error;
  };
  const Case cases[] = {
      {WriteStep::CreateTemp, "Failed to write config file: Failed to create temp file: injected"},
      {WriteStep::WriteTemp, "Failed to write config file: Failed to write temp file: injected"},
      {WriteStep::SyncTemp, "Failed to write config file: Failed to sync temp config file: injected"},
      {WriteStep::Replace, "Failed to write config file: Failed to atomically replace config file: injected"},
  };
  auto held = store.lock();
  ASSERT_TRUE(held);
  AppConfig c = two_libraries();
  ASSERT_TRUE(store.save(*held, c));
  const std::string before = read_file(config_path());
  for (const Case& k : cases) {
    store.set_write_fault([&](WriteStep s) -> std::optional<std::string> {
      if (s == k.step) return "injected";
      return std::nullopt;
    });
    AppConfig changed = c;
    changed.current_library_id = "default";
    changed.libraries[0].name = "Renamed";
    auto st = store.save(*held, changed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), k.error);
    EXPECT_EQ(read_file(config_path()), before);
    EXPECT_EQ(app_dir_entries(), std::set<std::string>{"app-config.json"});  // no temporary left
  }
  store.set_write_fault({});
  ASSERT_TRUE(store.save(*held, c));
  EXPECT_EQ(read_file(config_path()), before);
}

// Memory-backed folder when the system has one: the test is about the lock, not about the
// disk, and 16,000 flushed writes to a real disk take minutes.
std::optional<testkit::ScopedEnv> memory_backed_tmpdir() {
  if (!fs::is_directory("/dev/shm")) return std::nullopt;
  return std::make_optional<testkit::ScopedEnv>("TMPDIR", "/dev/shm");
}

TEST(ConfigLockTest, LockedReadModifyWritesDoNotLoseUpdates) {
  auto tmpdir = memory_backed_tmpdir();
  testkit::TempHome home;
  SystemClock real;
  ConfigStore shared(real);
  constexpr int kThreads = 16, kIncrements = 1000;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        auto r = shared.update([](AppConfig& c) {
          c.last_selected_item_index++;
          return ok();
        });
        if (!r) failures++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto r = shared.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_selected_item_index, -1 + kThreads * kIncrements);
}

TEST_F(ConfigFile, UpdateThatFailsWritesNothing) {
  ASSERT_TRUE(store.read());
  std::string before = read_file(config_path());
  auto r = store.update([](AppConfig& c) {
    c.debug = true;
    return Status(fail("Library not found"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Library not found");
  EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(ConfigFile, LockIsNotReentrantButSaysSo) {
  auto held = store.lock();
  ASSERT_TRUE(held);
  auto r = store.read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Config lock is already held by this thread");
  // Another thread waits for the lock instead.
  std::atomic<bool> done = false;
  std::thread other([&] {
    auto c = store.read();
    done = c.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  { auto released = std::move(*held); }
  other.join();
  EXPECT_TRUE(done.load());
}

TEST_F(ConfigFile, CurrentLibraryIdIsReadOnceThenCached) {
  AppConfig c = two_libraries();
  write_file(config_path(), serialized(c));
  auto id = store.current_library_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, c.current_library_id);

  // A change behind the store's back is not seen: the cache answers.
  c.current_library_id = "default";
  write_file(config_path(), serialized(c));
  EXPECT_EQ(store.current_library_id().value(), "3f2a9c1e-0000-4000-8000-000000000000");
  // Every read and save refreshes it.
  ASSERT_TRUE(store.read());
  EXPECT_EQ(store.current_library_id().value(), "default");
  c.current_library_id = c.libraries[1].id;
  auto held = store.lock();
  ASSERT_TRUE(held && store.save(*held, c));
  EXPECT_EQ(store.current_library_id().value(), c.libraries[1].id);
}

// The parsed file is remembered with its version on disk (identity, size, modification time):
// a file that still matches is not parsed again, and any change of the version is read.
TEST_F(ConfigFile, ParsedFileIsKeptWhileItsVersionOnDiskStays) {
  {
    auto held = store.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(store.save(*held, two_libraries()));
  }
  const std::string text = read_file(config_path());
  // Rewrites the file in place (same inode), keeping its size and, unless told, its time.
  auto rewrite_in_place = [&](const std::string& from, const std::string& to, bool keep_time) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    const auto time = fs::last_write_time(config_path());
    std::fstream f(config_path(), std::ios::in | std::ios::out | std::ios::binary);
    f << changed;
    f.close();
    fs::last_write_time(config_path(), keep_time ? time : time + std::chrono::seconds(1));
  };
  auto second_name = [&] {
    auto r = store.read();
    EXPECT_TRUE(r) << r.error();
    return r ? r->libraries.at(1).name : std::string();
  };

  // Unchanged version: the record the store wrote, without a parse that would see the change.
  rewrite_in_place("Trips", "Tramp", true);
  EXPECT_EQ(second_name(), "Trips");
  // A newer time, a new file (another writer's rename) or another size: read again.
  rewrite_in_place("Trips", "Tramp", false);
  EXPECT_EQ(second_name(), "Tramp");
  std::string replaced = text;
  replaced.replace(replaced.find("Trips"), 5, "Walks");
  write_file(app_dir() / "other.json", replaced);
  fs::rename(app_dir() / "other.json", config_path());
  EXPECT_EQ(second_name(), "Walks");
  replaced.replace(replaced.find("Walks"), 5, "Long walks");
  write_file(config_path(), replaced);
  EXPECT_EQ(second_name(), "Long walks");
}

// The settled version lets a reader keep what it derived from the file: it stays while the
// file on disk is the one remembered and changes (or is 0, keep nothing) with any other.
TEST_F(ConfigFile, SettledVersionFollowsTheRememberedFile) {
  EXPECT_EQ(store.settled_version().value(), 0u);  // nothing remembered yet
  {
    auto held = store.lock();
    ASSERT_TRUE(held && store.save(*held, two_libraries()));
  }
  const std::uint64_t saved = store.settled_version().value();
  EXPECT_NE(saved, 0u);
  ASSERT_TRUE(store.read());
  EXPECT_EQ(store.settled_version().value(), saved);
  ASSERT_TRUE(store.update([](AppConfig& c) { c.debug = !c.debug; return ok(); }));
  const std::uint64_t updated = store.settled_version().value();
  EXPECT_NE(updated, 0u);
  EXPECT_NE(updated, saved);

  // Another writer's file: unknown until read; a young file is read every time (0), an old one
  // is remembered under a new number.
  write_file(config_path(), serialized(default_app_config(clock)));
  EXPECT_EQ(store.settled_version().value(), 0u);
  ASSERT_TRUE(store.read());
  EXPECT_EQ(store.settled_version().value(), 0u);
  fs::last_write_time(config_path(), fs::last_write_time(config_path()) - std::chrono::seconds(60));
  ASSERT_TRUE(store.read());
  const std::uint64_t reread = store.settled_version().value();
  EXPECT_NE(reread, 0u);
  EXPECT_NE(reread, updated);

  // Another data home is another file.
  testkit::TempHome elsewhere;
  EXPECT_EQ(store.settled_version().value(), 0u);
}

TEST_F(ConfigFile, CurrentLibraryState) {
  AppConfig c = two_libraries();
  c.libraries[1].state.index.status = 1;
  write_file(config_path(), serialized(c));
  auto s = store.current_library_state();
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->indexing_in_progress());

  c.current_library_id = "gone";
  write_file(config_path(), serialized(c));
  auto missing = store.current_library_state();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Library not found");
}

TEST_F(ConfigFile, FoldersFollowTheDataHome) {
  // The identifier stored first stays for the whole process.
  store_app_identifier("com.vorenta.vyx");
  store_app_identifier("org.example.other");
  EXPECT_EQ(app_identifier(), "com.vorenta.vyx");

  EXPECT_EQ(app_data_dir().value(), app_dir());
  EXPECT_FALSE(fs::exists(app_dir()));  // not created by asking
  EXPECT_EQ(app_config_path().value(), config_path());
  EXPECT_TRUE(fs::is_directory(app_dir()));
  EXPECT_EQ(libraries_dir().value(), libraries());
  EXPECT_TRUE(fs::is_directory(libraries()));

  {
    testkit::ScopedEnv relative("XDG_DATA_HOME", "relative/share");  // ignored, as XDG says
    EXPECT_EQ(app_data_dir().value(), home.path() / ".local/share/com.vorenta.vyx");
  }
  write_file(home.path() / "blocked", "");
  testkit::ScopedEnv blocked("XDG_DATA_HOME", (home.path() / "blocked").string());
  auto p = app_config_path();
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error(), StartsWith("Failed to create AppData directory: "));
  EXPECT_THAT(store.read().error(), StartsWith("Failed to create AppData directory: "));
}

}  // namespace
}  // namespace vyx::config
