/*
 * Runs the start-up steps in a fixed order and logs a stage at the main points. on_app_setup fills
 * the process cells and adjusts the main window itself, then splits the remainder into two
 * closures: opening the database, which may leave the main thread, and the steps that must wait
 * until that has been tried. A step without a function is skipped.
 */
#include "t_startup/setup.hpp"

#include <unistd.h>

#include "core/diag.hpp"
#include "platform/folders.hpp"
#include "t_startup/cells.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::startup {

namespace fs = std::filesystem;

// off_main stays empty, so with these steps the database opens inline and `done` runs before
// on_app_setup returns.
SetupSteps default_setup_steps() {
  SetupSteps s;
  s.open_database = [] { return ok(); };
  s.is_database_corrupted = [] { return false; };
  s.restore_asset_scopes = [](framework::Application&) { return ok(); };
  s.start_media_server = [] { return ok(); };
  s.resource_folder = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
  };
  s.app_cache_folder = []() -> std::optional<fs::path> {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  };
  return s;
}

void on_app_setup(framework::Application& app, const SetupSteps& steps, std::function<void()> done) {
  auto& states = app.states();
  log_startup_stage(states, "setup-started");

  if (steps.resource_folder) {
    if (auto folder = steps.resource_folder()) set_side_program_folder(*folder / "ffmpeg");
  }
  set_app_identifier(app.context().identifier);

  if (app.host()) {
    auto labels = app.host()->window_labels();
    // The label is looked up first, so a start without a main window reports no error.
    if (std::find(labels.begin(), labels.end(), "main") != labels.end()) {
      auto off = app.host()->window_call("main", "set_decorations", {{"decorations", false}});
      if (!off) diag::err("Failed to disable main window decorations: {}", off.error());
    }
  }

  log_startup_stage(states, "database-started");
  auto open_database = [&states, steps] {
    if (auto db = steps.open_database ? steps.open_database() : Status{}; db) {
      log_startup_stage(states, "database-ready");
    } else {
      log_startup_stage(states, "database-failed");
      diag::err("Failed to initialize database: {}", db.error());
    }
  };
  // `steps` and `done` are held by value because with off_main this closure can run after
  // on_app_setup has returned; `app` is held by reference and must outlive it.
  auto rest = [&app, steps, done = std::move(done)] {
    auto& states = app.states();
    if (steps.app_cache_folder) {
      if (auto cache = steps.app_cache_folder()) {
        std::error_code ec;
        fs::create_directories(*cache / "video_cache", ec);  // a failure is ignored here
      }
    }

    // A failed open does not by itself skip this step; the corrupted mark does, and a missing
    // check counts as not corrupted.
    if (!(steps.is_database_corrupted && steps.is_database_corrupted()) && steps.restore_asset_scopes) {
      if (auto restored = steps.restore_asset_scopes(app); !restored)
        diag::err("Failed to restore asset scopes: {}", restored.error());
    }

    if (steps.start_media_server) {
      if (auto started = steps.start_media_server(); !started)
        diag::err("Failed to initialize original media server: {}", started.error());
    }

    log_startup_stage(states, "setup-ready");
    if (done) done();
  };
  if (steps.off_main) {
    steps.off_main(std::move(open_database), std::move(rest));
  } else {
    open_database();
    rest();
  }
}

}  // namespace vyx::startup
