// The current library's database path is kept between pooled opens while the configuration
// source says nothing changed, and worked out again the moment it does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace vyx::db {
namespace {

namespace fs = std::filesystem;

// A source whose version and library the test sets, counting its reads.
struct DbPathCountingSource {
  struct State {
    std::atomic<int> reads{0};
    std::atomic<std::uint64_t> version{0};
    std::string library = "one";
    fs::path dir;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  DbConfigSource source(bool with_version) const {
    auto s = state;
    DbConfigSource src{[s]() -> Result<DbConfig> {
                         ++s->reads;
                         return DbConfig{std::nullopt, s->library};
                       },
                       [s]() -> Result<fs::path> { return s->dir; }};
    if (with_version) src.version = [s]() -> Result<std::uint64_t> { return s->version.load(); };
    return src;
  }
};

TEST(DbPathCache, KeptOnlyWhileTheVersionStays) {
  testkit::TempDir dir;
  DbPathCountingSource counting;
  counting.state->dir = dir.path();
  DbConfigSource old = set_db_config_source(counting.source(true));
  const auto path_of = [&](const char* id) { return (dir.path() / (std::string(id) + ".db")).string(); };

  // Version 0 (unknown): read every time.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(current_db_path().value(), path_of("one"));
  EXPECT_EQ(counting.state->reads.load(), 3);

  counting.state->version = 7;
  for (int k = 0; k < 5; ++k) EXPECT_EQ(current_db_path().value(), path_of("one"));
  EXPECT_EQ(counting.state->reads.load(), 4);  // one read, then kept

  // Another version: read again, even though the source's answer may look the same.
  counting.state->library = "two";
  counting.state->version = 8;
  EXPECT_EQ(current_db_path().value(), path_of("two"));
  EXPECT_EQ(current_db_path().value(), path_of("two"));
  EXPECT_EQ(counting.state->reads.load(), 5);

  // Installing a source forgets what was kept, even at an equal version.
  DbPathCountingSource other;
  other.state->dir = dir.path();
  other.state->library = "three";
  other.state->version = 8;
  set_db_config_source(other.source(true));
  EXPECT_EQ(current_db_path().value(), path_of("three"));

  // A source without a version is read on every call.
  set_db_config_source(counting.source(false));
  for (int k = 0; k < 2; ++k) EXPECT_EQ(current_db_path().value(), path_of("two"));
  EXPECT_EQ(counting.state->reads.load(), 7);
  set_db_config_source(std::move(old));
}

// A scope vouches for a path on its own thread only, without asking the source; nested scopes
// give way to the outer one as they end.
TEST(DbPathCache, AScopeAnswersItsPathOnItsThreadAlone) {
  testkit::TempDir dir;
  DbPathCountingSource counting;
  counting.state->dir = dir.path();
  DbConfigSource old = set_db_config_source(counting.source(false));
  const std::string checked = (dir.path() / "checked.db").string(), inner = (dir.path() / "inner.db").string();
  const std::string current = (dir.path() / "one.db").string();
  {
    CurrentDbPathScope scope(checked);
    EXPECT_EQ(current_db_path().value(), checked);
    {
      CurrentDbPathScope nested(inner);
      EXPECT_EQ(current_db_path().value(), inner);
    }
    EXPECT_EQ(current_db_path().value(), checked);
    EXPECT_EQ(counting.state->reads.load(), 0);
    std::string elsewhere;
    std::thread([&] { elsewhere = current_db_path().value_or(""); }).join();
    EXPECT_EQ(elsewhere, current);
    EXPECT_EQ(counting.state->reads.load(), 1);
  }
  EXPECT_EQ(current_db_path().value(), current);
  EXPECT_EQ(counting.state->reads.load(), 2);
  set_db_config_source(std::move(old));
}

// The program's own source: a library switch written through the configuration, or another
// writer's new file, reaches the next pooled connection.
TEST(DbPathCache, TheConfigurationsChangesReachThePool) {
  testkit::TempHome home;
  DbConfigSource old = set_db_config_source(default_db_config_source());
  clear_pooled_connections();
  const auto add_and_switch = [](const std::string& id) {
    return config::update_app_config([&](config::AppConfig& c) -> Status {
      if (!c.find_library(id)) {
        config::Library added;
        added.id = id;
        added.name = id;
        added.created_at = 1;
        c.libraries.push_back(std::move(added));
      }
      c.current_library_id = id;
      return ok();
    });
  };
  ASSERT_TRUE(add_and_switch("3f2a9c1e-0000-4000-8000-00000000000a"));
  for (int k = 0; k < 3; ++k) {
    auto c = open_pooled_connection();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(fs::path(c->path()).filename(), "3f2a9c1e-0000-4000-8000-00000000000a.db");
  }
  ASSERT_TRUE(add_and_switch("3f2a9c1e-0000-4000-8000-00000000000b"));
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(fs::path(c->path()).filename(), "3f2a9c1e-0000-4000-8000-00000000000b.db");
  }
  // Another writer puts back the first library by replacing the file.
  auto cfg = config::read_app_config();
  ASSERT_TRUE(cfg);
  cfg->current_library_id = "3f2a9c1e-0000-4000-8000-00000000000a";
  auto text = config::serialize_app_config(*cfg);
  ASSERT_TRUE(text);
  auto file = config::app_config_path();
  ASSERT_TRUE(file);
  testkit::write_file(file->string() + ".new", *text);
  fs::rename(file->string() + ".new", *file);
  EXPECT_EQ(fs::path(current_db_path().value()).filename(), "3f2a9c1e-0000-4000-8000-00000000000a.db");
  clear_pooled_connections();
  set_db_config_source(std::move(old));
}

}  // namespace
}  // namespace vyx::db
