// The deferred start-up work and the album accessibility it refreshes.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_startup/startup_state.hpp"
#include "t_utils/album_access_refresh.hpp"

namespace vyx::lifecycle::test {
namespace {

// One event as the host would receive it, copied so that it can be examined after the call that
// sent it.
struct Emitted {
  std::string event;
  json::Value payload;
};

// Runs the deferred start-up work with its events recorded instead of sent. The work gets a state
// registry of its own, separate from the transport's, holding the StartupState whose logged stages
// the tests read.
class StartupCompletionTest : public LifecycleTest {
 protected:
  // Builds fresh hooks for one run. The emit callback captures this fixture, so the result must
  // not outlive the test. emit_text and the model hooks stay unset unless a test fills them in.
  StartupCompletion completion() {
    StartupCompletion c;
    c.states = &states_;
    c.emit = [this](std::string_view event, const json::Value& payload) {
      emitted_.push_back({std::string(event), payload});
    };
    return c;
  }
  bool stage_logged(const std::string& stage) {
    // logged_stages is read under the mutex kept beside it, as the set is shared with the code
    // that logs stages.
    std::lock_guard lock(startup_->logged_stages_mutex);
    return startup_->logged_stages.contains(stage);
  }

  std::shared_ptr<startup::StartupState> startup_ = std::make_shared<startup::StartupState>();
  framework::StateRegistry states_;
  std::vector<Emitted> emitted_;

  void SetUp() override {
    LifecycleTest::SetUp();
    states_.manage(startup_);
  }
};

// The host gets the payload as text in the event's own key order, each album in its record's.
TEST_F(StartupCompletionTest, AlbumsRefreshedKeepsItsKeyOrder) {
  testkit::TempDir album;
  seed_current_library(1, album.path().string());
  std::vector<std::string> texts;
  StartupCompletion c = completion();
  // With a text hook present the event goes there and emit stays silent, as the empty emitted_
  // below confirms. Text is needed because a parsed value would not prove the order of its keys.
  c.emit_text = [&](std::string_view event, std::string payload) {
    EXPECT_EQ(event, "albums-refreshed");
    texts.push_back(std::move(payload));
  };
  finish_startup_blocking(c, 0, capture_current_library_id());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(emitted_.empty());
  EXPECT_TRUE(texts[0].starts_with(R"({"albums":[{"id":1,"name":)")) << texts[0];
  EXPECT_TRUE(texts[0].ends_with(R"(}],"refreshFolders":true,"libraryId":"default"})")) << texts[0];
}

TEST_F(StartupCompletionTest, SendsTheAlbumsWithTheirAccessibility) {
  testkit::TempDir album;
  seed_current_library(1, album.path().string());
  finish_startup_blocking(completion(), 0, capture_current_library_id());
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].event, "albums-refreshed");
  EXPECT_EQ(emitted_[0].payload["libraryId"], "default");
  EXPECT_EQ(emitted_[0].payload["refreshFolders"], true);
  ASSERT_EQ(emitted_[0].payload["albums"].size(), 1u);
  EXPECT_EQ(emitted_[0].payload["albums"][0]["is_accessible"], true);
  EXPECT_TRUE(stage_logged("album-accessibility-ready"));

  // Second run with the folder gone: the album is still sent, now marked inaccessible, and the
  // cached answer changes with it.
  emitted_.clear();
  fs::remove_all(album.path());
  finish_startup_blocking(completion(), 0, std::string("default"));
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].payload["albums"][0]["is_accessible"], false);
  EXPECT_FALSE(utils::is_album_accessible_cached(1));
}

TEST_F(StartupCompletionTest, NothingForALibraryThatIsNoLongerCurrentOrIsDamaged) {
  // Zero files still means one album row, so the silence below cannot be explained by an empty
  // album list. Three cases send nothing: an id that is not the current library's, no id at all,
  // and a current library whose database cannot be read.
  seed_current_library(0);
  finish_startup_blocking(completion(), 0, std::string("another"));
  EXPECT_TRUE(emitted_.empty());
  EXPECT_FALSE(stage_logged("album-accessibility-ready"));

  finish_startup_blocking(completion(), 0, std::nullopt);
  EXPECT_TRUE(emitted_.empty());

  const std::string broken = add_library("Broken");
  // Seeding has already created the databases folder, so the file can be written straight into it.
  testkit::write_file(libraries_dir() / (broken + ".db"), std::string(4096, 'z'));
  ASSERT_EQ(call("switch_library", {{"id", broken}}).json, "null");
  finish_startup_blocking(completion(), 0, std::string(broken));
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(StartupCompletionTest, TheMultilingualModelOnlyWhenItsFilesArePresent) {
  std::vector<std::pair<bool, bool>> loads;
  StartupCompletion c = completion();
  // The first hook says whether the multilingual files are present; the second loads the models.
  // Loading fails on purpose after noting its arguments.
  c.models = {[] { return false; },
              [&](bool text, bool multilingual) -> Status {
                loads.emplace_back(text, multilingual);
                return fail("no models");
              }};
  seed_current_library(0);
  testing::internal::CaptureStderr();
  finish_startup_blocking(c, 1, std::string("default"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to start AI Engine: no models"), std::string::npos);
  EXPECT_EQ(emitted_.size(), 1u) << "the album part runs although the models failed";

  // From here on no library id is passed, so the album part is skipped and just the model choice
  // is exercised.
  c.models.is_multilingual_model_available = [] { return true; };
  finish_startup_blocking(c, 1, std::nullopt);
  finish_startup_blocking(c, 7, std::nullopt);
  // One entry per run. Setting 1 without the files falls back to {true, false}, setting 1 with
  // them gives {true, true}, and setting 7 does not ask for the multilingual model although its
  // files are present.
  EXPECT_EQ(loads, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {true, false}}));
}

TEST(AlbumAccess, FolderTests) {
  testkit::TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  testkit::write_file(dir / "full" / "a.jpg", "x");
  testkit::write_file(dir / "file", "x");
  // The link leads to a folder that passes on its own, so its refusal is due to being a link and
  // not to its target.
  fs::create_directory_symlink(dir / "full", dir / "link");
  EXPECT_TRUE(utils::check_directory_access(dir / "empty"));
  EXPECT_TRUE(utils::check_directory_access(dir / "full"));
  EXPECT_FALSE(utils::check_directory_access(dir / "file"));
  EXPECT_FALSE(utils::check_directory_access(dir / "link"));
  EXPECT_FALSE(utils::check_directory_access(dir / "missing"));
}

// The album fields the refresh works with. is_accessible starts as true, so a false afterwards
// must have come from the refresh.
struct TestAlbum {
  std::optional<std::int64_t> id;
  std::string path;
  bool is_accessible = true;
};

TEST(AlbumAccess, ARefreshThatLostTheRaceWithASwitchStoresNothing) {
  // The generation is taken before the invalidation, as a refresh would do that began before a
  // library switch.
  const std::uint64_t before = utils::album_access_generation();
  std::vector<TestAlbum> albums{{901, "/nonexistent/a"}, {std::nullopt, "/nonexistent/b"}};
  utils::album_access_cache().invalidate_for_library_switch();
  // The stale generation makes the refresh answer false and keeps its results out of the cache,
  // yet the albums passed in are still updated. Album 901 goes on reading as accessible because an
  // id without a cache entry counts as such.
  EXPECT_FALSE(utils::refresh_album_accessibility_for(albums, before));
  EXPECT_FALSE(albums[0].is_accessible);
  EXPECT_FALSE(albums[1].is_accessible);
  EXPECT_TRUE(utils::is_album_accessible_cached(901));
  // Repeated with the current generation, the same result is stored. The album without an id is no
  // obstacle.
  EXPECT_TRUE(utils::refresh_album_accessibility(albums));
  EXPECT_FALSE(utils::is_album_accessible_cached(901));
  // Clears the entry for 901, which would otherwise stay in the shared cache for later tests.
  utils::album_access_cache().invalidate_for_library_switch();
}

using AssetScopes = LifecycleTest;

TEST_F(AssetScopes, TheFirstFailureStopsTheGrants) {
  testkit::TempDir good;
  // Album 1 gets a relative path, which cannot be authorised. Album 2 is valid but comes after it,
  // so its folder staying forbidden shows that the grants stopped at the first failure.
  seed_current_library(0, "relative/album");
  exec(*db::current_db_path(), fmt::format("INSERT INTO albums (id, name, path) VALUES (2, 'B', '{}')", good.path().string()));
  auto restored = restore_asset_scopes(scope_.get());
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().starts_with("Failed to authorize directory 'relative/album': ")) << restored.error();
  EXPECT_FALSE(scope_->is_allowed(good.path() / "x.jpg"));
}

}  // namespace
}  // namespace vyx::lifecycle::test
