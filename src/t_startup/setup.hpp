// The setup hook: the back end's one-time start-up work once the event loop is ready. Every
// step that can fail reports on standard error and lets the next step run; the hook never fails.
// The steps owned by other parts of the program (the database, the asset scopes of the albums,
// the media server) arrive as functions, so the hook can be run with fakes. The database can be
// opened away from the main thread, so that the window's page loads meanwhile; the steps after
// it then run back on the main thread, in the same order.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "framework/application.hpp"

namespace vyx::startup {

struct SetupSteps {
  // Opens or creates the current library's database.
  std::function<Status()> open_database;
  // Whether the current library's database is marked corrupted.
  std::function<bool()> is_database_corrupted;
  // Grants the webview's asset access to every album folder of the current library.
  std::function<Status(framework::Application&)> restore_asset_scopes;
  // Starts the original-media server.
  std::function<Status()> start_media_server;
  // The framework's resource folder (the executable's folder); nullopt when unresolved.
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  // The per-user application cache folder; nullopt when unresolved.
  std::function<std::optional<std::filesystem::path>()> app_cache_folder;
  // Runs `work` on another thread, then `then` on the main thread. Empty: both at once, in turn.
  std::function<void(std::function<void()> work, std::function<void()> then)> off_main;
};

// The program's steps: the seams of later parts answer success until they are wired.
SetupSteps default_setup_steps();

// `done` runs on the main thread after the last step ("setup-ready"); with `off_main` that is
// after this returns.
void on_app_setup(framework::Application& app, const SetupSteps& steps, std::function<void()> done = {});

}  // namespace vyx::startup
