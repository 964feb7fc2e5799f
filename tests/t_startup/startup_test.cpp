// The stage log and the setup hook, with fake steps for the parts of other areas.
#include <gtest/gtest.h>

#include <thread>

#include "../framework/fake_host.hpp"
#include "core/clock.hpp"
#include "t_startup/cells.hpp"
#include "t_startup/finish.hpp"
#include "t_startup/setup.hpp"
#include "t_startup/startup_state.hpp"
#include "testkit.hpp"

namespace vyx::startup {
namespace {

using namespace std::chrono_literals;

// Elapsed time counts from the construction of the state, so the first stage reads 1 ms and the
// stage after the next advance 2 ms. The second call with the same name prints nothing, which is
// why two lines come out of three calls.
TEST(StartupStages, EachStageOnceInWholeMilliseconds) {
  FakeClock clock;
  StartupState state(clock);
  ::testing::internal::CaptureStdout();
  clock.advance(1ms);
  log_startup_stage(state, "setup-started");
  log_startup_stage(state, "setup-started");
  clock.advance(std::chrono::milliseconds(1));
  log_startup_stage(state, "setup-ready");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[startup] setup-started: 1 ms\n[startup] setup-ready: 2 ms\n");
}

TEST(StartupStages, FractionsAreDropped) {
  // The steady time is a plain field, so the test can move it by less than a millisecond and the
  // state sees the change at its next reading through the Clock interface.
  struct StepClock : Clock {
    std::chrono::steady_clock::time_point t{};
    UnixMillis now_unix() const override { return UnixMillis{0}; }
    std::chrono::steady_clock::time_point steady_now() const override { return t; }
    void sleep_for(std::chrono::milliseconds) const override {}
  } clock;
  StartupState state(clock);
  // 1900 microseconds are 1.9 ms: cutting off the fraction prints 1, rounding would print 2.
  clock.t += std::chrono::microseconds(1900);
  ::testing::internal::CaptureStdout();
  log_startup_stage(state, "database-started");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[startup] database-started: 1 ms\n");
}

TEST(StartupStages, OnlyTheInterfacesStagesPass) {
  for (const char* s : {"app-mounted", "first-content-ready", "language-ready", "library-state-ready", "window-shown"})
    EXPECT_TRUE(is_interface_stage(s)) << s;
  // The match is exact, so another letter case, a trailing space or an empty name is refused. The
  // first two are real stages, but ones that the setup logs itself, so the interface may not
  // report them.
  for (const char* s : {"database-ready", "setup-started", "WINDOW-SHOWN", "window-shown ", ""})
    EXPECT_FALSE(is_interface_stage(s)) << s;
}

TEST(FinishStartup, DeferredWorkStartsOnce) {
  // Each run adds the model number it was given, so a total of 5 shows both the right argument and
  // a single run; two runs would add up to 10. It is atomic because the work may run on another
  // thread while the test polls.
  std::atomic<int> runs{0};
  const DeferredStartup work = [&](std::int64_t model) { runs += static_cast<int>(model); };
  StartupState state;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(finish_startup(state, 5, work));
  EXPECT_FALSE(finish_startup(state, 5, work));
  std::string out = ::testing::internal::GetCapturedStdout();
  // The first and the last place of the name are the same when it is printed once; a second print
  // would move the last one.
  EXPECT_EQ(out.find("first-content-ready"), out.rfind("first-content-ready"));
  // Waits for the deferred work for at most 200 rounds of 5 ms, about one second, and stops as
  // soon as it has run.
  for (int i = 0; i < 200 && runs == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs.load(), 5);
}

// Builds an application with a fake host and a full set of setup steps whose folders lie in a
// temporary directory. A test replaces the steps it cares about, then calls run() or the hook
// itself.
class SetupHook : public ::testing::Test {
 protected:
  SetupHook() : app(framework::build_app_context()), host(std::make_shared<framework::testing::FakeHost>()) {
    app.attach(host);
    app.states().manage(std::make_shared<StartupState>());
    // Starting from the default steps leaves every step that a test doesn't replace as the program
    // has it.
    steps = default_setup_steps();
    steps.resource_folder = [this] { return std::optional(dir.path()); };
    steps.app_cache_folder = [this] { return std::optional(dir.path() / "cache"); };
    // The result is read when the step runs, not here, so a test can still set restore_result
    // before it calls run().
    steps.restore_asset_scopes = [this](framework::Application&) {
      restored = true;
      return restore_result;
    };
  }

  // Both captures end when on_app_setup returns, so the pair holds what was printed by then. A
  // test that puts off part of the setup has to capture around the later part too, and so calls
  // the hook directly.
  std::pair<std::string, std::string> run() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    on_app_setup(app, steps);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {out, ::testing::internal::GetCapturedStderr()};
  }
  // Reduces the log to stage names, each followed by a space, so that tests can compare the order
  // without the times, which vary with the real clock.
  static std::string stages(const std::string& out) {
    std::string names;
    std::size_t pos = 0;
    while ((pos = out.find("[startup] ", pos)) != std::string::npos) {
      auto colon = out.find(':', pos);
      // The prefix "[startup] " is 10 characters long. With "[startup] setup-ready: 2 ms" at 0 the
      // colon is at 21, and 21 - 0 - 10 gives the 11 characters of the name.
      names += out.substr(pos + 10, colon - pos - 10) + " ";
      pos = colon;
    }
    return names;
  }

  // Members are built in this order and destroyed in reverse, so the temporary home and directory
  // exist before the application is built and outlast it.
  testkit::TempHome home;
  testkit::TempDir dir;
  framework::Application app;
  std::shared_ptr<framework::testing::FakeHost> host;
  SetupSteps steps;
  bool restored = false;
  Status restore_result = ok();
};

// Three steps fail in one run. Each failure goes to stderr with its own prefix, the database stage
// ends as failed instead of ready, and the setup still reaches its last stage.
TEST_F(SetupHook, FailuresAreReportedAndTheSetupGoesOn) {
  steps.open_database = [] { return Status(fail("disk full")); };
  restore_result = fail("Failed to authorize directory '/x': gone");
  steps.start_media_server = [] { return Status(fail("address in use")); };
  host->answers["set_decorations"] = nullptr;
  auto [out, err] = run();
  EXPECT_EQ(stages(out), "setup-started database-started database-failed setup-ready ");
  EXPECT_NE(err.find("Failed to initialize database: disk full\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to restore asset scopes: Failed to authorize directory '/x': gone\n"), std::string::npos);
  EXPECT_NE(err.find("Failed to initialize original media server: address in use\n"), std::string::npos);
  EXPECT_TRUE(restored);
  // Comparing the whole list shows that the main window gets one decoration call and that the host
  // gets no other call.
  EXPECT_EQ(host->calls, (std::vector<std::string>{R"(set_decorations main {"decorations":false})"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/video_cache"));
  // The folder comes from the resource_folder step, with "ffmpeg" added. It is read through a free
  // function, so the hook must have stored it outside the application object.
  EXPECT_EQ(side_program_folder(), dir.path() / "ffmpeg");
  EXPECT_EQ(app_identifier_cell(), std::optional<std::string>("com.vorenta.vyx"));
}

TEST_F(SetupHook, CorruptedDatabaseSkipsTheAssetScopesButNotTheServer) {
  bool server = false;
  // Corruption is asked about separately from opening: the open itself succeeds, so the log still
  // says database-ready.
  steps.is_database_corrupted = [] { return true; };
  steps.start_media_server = [&] {
    server = true;
    return ok();
  };
  std::filesystem::create_directories(dir / "cache/video_cache");
  // A file already in the cache folder shows that the setup accepts an existing folder and keeps
  // its contents.
  testkit::write_file(dir / "cache/video_cache/keep.mp4", "v");
  auto [out, err] = run();
  EXPECT_EQ(stages(out), "setup-started database-started database-ready setup-ready ");
  EXPECT_FALSE(restored);
  EXPECT_TRUE(server);
  EXPECT_EQ(testkit::read_file(dir / "cache/video_cache/keep.mp4"), "v");
  EXPECT_TRUE(err.empty()) << err;
}

// The database opens on another thread; what follows it waits for it and runs where `then` is
// run, in the same order, and `done` comes last.
TEST_F(SetupHook, TheDatabaseOpensAwayAndTheRestWaitsForIt) {
  std::vector<std::string> order;
  std::thread::id opened_on;
  steps.open_database = [&] {
    opened_on = std::this_thread::get_id();
    order.push_back("database");
    return ok();
  };
  steps.restore_asset_scopes = [&](framework::Application&) {
    order.push_back("scopes");
    return ok();
  };
  steps.start_media_server = [&] {
    order.push_back("server");
    return ok();
  };
  std::function<void()> then;
  std::thread worker;
  // Starts the work at once on a thread but only stores the rest, so the test decides when the
  // second half of the setup runs.
  steps.off_main = [&](std::function<void()> work, std::function<void()> rest) {
    worker = std::thread(std::move(work));
    then = std::move(rest);
  };
  bool done = false;
  host->answers["set_decorations"] = nullptr;
  ::testing::internal::CaptureStdout();
  on_app_setup(app, steps, [&] {
    order.push_back("done");
    done = true;
  });
  // The worker writes order and opened_on without a lock. Joining it first makes these writes
  // visible here and keeps the reads below free of a data race.
  worker.join();
  EXPECT_EQ(order, std::vector<std::string>{"database"});
  EXPECT_NE(opened_on, std::this_thread::get_id());
  // Creating the cache folder belongs to the part that waits, so it must not have happened yet.
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/video_cache"));
  ASSERT_TRUE(then);
  then();
  // The capture began before the hook and ends after then(), so the stages of both halves are in
  // one text.
  EXPECT_EQ(stages(::testing::internal::GetCapturedStdout()), "setup-started database-started database-ready setup-ready ");
  EXPECT_EQ(order, (std::vector<std::string>{"database", "scopes", "server", "done"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/video_cache"));
}

TEST_F(SetupHook, NoMainWindowNoDecorationCall) {
  host->windows.clear();
  run();
  EXPECT_TRUE(host->calls.empty());
}

}  // namespace
}  // namespace vyx::startup

#include "t_startup/platform_runtime.hpp"

namespace vyx::startup {
namespace {

// The cases build on each other: the first two must leave the inherited value alone, the last two
// replace it in turn.
TEST(WebviewRuntimeFolder, OnlyAConfiguredFixedRuntimeSetsTheVariable) {
  testkit::ScopedEnv inherited(kWebviewRuntimeVariable, "/inherited");
  ASSERT_TRUE(apply_webview_runtime_folder("", std::filesystem::path("/opt/vyx/vyx")));
  EXPECT_STREQ(std::getenv(kWebviewRuntimeVariable), "/inherited");
  ASSERT_TRUE(apply_webview_runtime_folder("runtime", std::nullopt));
  EXPECT_STREQ(std::getenv(kWebviewRuntimeVariable), "/inherited");
  // A relative folder is resolved against the folder of the given program path: /opt/vyx/vyx loses
  // its last part and becomes /opt/vyx/runtime/fixed. Without a program path, as in the case
  // before, nothing can be resolved and the variable stays.
  ASSERT_TRUE(apply_webview_runtime_folder("runtime/fixed", std::filesystem::path("/opt/vyx/vyx")));
  EXPECT_STREQ(std::getenv(kWebviewRuntimeVariable), "/opt/vyx/runtime/fixed");
  // An absolute folder is used as it is, whatever the program path says.
  ASSERT_TRUE(apply_webview_runtime_folder("/srv/webview", std::filesystem::path("/opt/vyx/vyx")));
  EXPECT_STREQ(std::getenv(kWebviewRuntimeVariable), "/srv/webview");
  EXPECT_TRUE(visual_cpp_runtime_present());
}

}  // namespace
}  // namespace vyx::startup
