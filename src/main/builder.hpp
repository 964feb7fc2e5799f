// The application builder of the program, shared by `vyx` and the loopback test host: the URI
// schemes, the plug-ins, the managed states, the setup hook, the window and run event handlers
// and the invoke handler, over the context built on its own thread with an 8 MiB stack.
#pragma once
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace vyx::clipboard {
class Provider;
}
namespace vyx::platform {
class Shell;
class Wallpaper;
}
namespace vyx::drag {
class DragSource;
}

namespace vyx::app {

struct BuildOptions {
  framework::PluginEnvironment plugins;
  // Test-only commands (a channel and an event on request); set only by the start-up tests.
  bool test_commands = false;
  // The desktop's clipboard and wallpaper setter in place of the session's own (the loopback
  // test host hands in-memory ones, so that a test run never changes the desktop it runs on).
  std::shared_ptr<clipboard::Provider> clipboard;
  std::shared_ptr<platform::Wallpaper> wallpaper;
  // The desktop's file manager and link handler (the loopback host's recording one); none: the
  // desktop's own.
  std::shared_ptr<platform::Shell> shell;
  // What runs a drag out of a window (the loopback host's fake); none: GTK's.
  std::shared_ptr<drag::DragSource> drag_source;
  // The release manifest and key the updater checks against in place of the build's (the
  // loopback test host's, so that a test serves a signed manifest on a local port).
  std::optional<framework::UpdaterSettings> updater;
};

// Builds the context on the context thread and joins it.
Result<framework::AppContext> build_context_on_thread();

Result<std::unique_ptr<framework::Application>> build_application(BuildOptions options);

// The handlers of the program.
void on_main_window_event(framework::Application& app, std::string_view label, framework::WindowEvent& event);
void on_run_event(framework::Application& app, framework::RunEventKind event);

// The managed states after `StartupState`, in their order.
void register_managed_states(framework::StateRegistry& states);

// The program's invoke handler (the dispatcher), plus the test-only commands when asked.
framework::InvokeHandler make_invoke_handler(framework::Application& app, bool test_commands);

}  // namespace vyx::app
