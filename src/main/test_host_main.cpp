// The loopback test host: the program's application (commands, schemes, plug-ins) served over
// HTTP and a WebSocket on 127.0.0.1 for the end-to-end tests. Prints one line
//   VYX_TEST_HOST_READY <start URL>
// once it listens. Options: --port N (default: the system picks one).
#include <cstdlib>
#include <cstring>

#include "core/allocator.hpp"
#include "core/diag.hpp"
#include "core/runtime.hpp"
#include "framework/loopback/loopback_host.hpp"
#include "main/builder.hpp"
#include "main/panic.hpp"
#include "main/test_dialogs.hpp"
#include "main/test_drag.hpp"
#include "main/test_shell.hpp"
#include "platform/broken_pipe.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/wallpaper.hpp"

int main(int argc, char** argv) {
  using namespace vyx;
  rt::tune_allocator();
  // Before the runtime starts its threads, so that every thread inherits it.
  platform::ignore_broken_pipe_signal();
  app::install_panic_hook();
  unsigned short port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<unsigned short>(std::atoi(argv[i + 1]));

  app::BuildOptions options;
  // Dialogs answer what the test queued through the control route, else they are cancelled.
  auto dialogs = app::make_test_dialogs();
  options.plugins.dialogs = dialogs.provider;
  // Folders and links go to a recording shell, read back through the control route.
  // Drags wait in a fake source until the test drops or cancels them through the control route.
  auto drags = app::make_test_drag(std::move(dialogs.control));
  auto shell = app::make_test_shell(std::move(drags.control));
  options.shell = shell.shell;
  // Nothing is launched from a test: a link to open is only acknowledged.
  options.plugins.launcher = [](const std::string&) { return ok(); };
  options.test_commands = true;
  // No desktop clipboard or wallpaper here: copies meet an in-memory clipboard, and a wallpaper
  // is only recorded.
  options.clipboard = std::make_shared<clipboard::MemoryProvider>();
  options.wallpaper = std::make_shared<platform::RecordingWallpaper>();
  options.drag_source = drags.source;
  // A test serves its own signed release manifest: the endpoint and the key come from the
  // environment here, never in the program.
  const char* endpoint = std::getenv("VYX_TEST_UPDATER_ENDPOINT");
  const char* pubkey = std::getenv("VYX_TEST_UPDATER_PUBKEY");
  if (endpoint && *endpoint && pubkey && *pubkey) options.updater = framework::UpdaterSettings{{endpoint}, pubkey};
  auto built = app::build_application(std::move(options));
  if (!built) {
    diag::err("Error while running application: {}", built.error());
    return 0;
  }
  auto host = framework::make_loopback_host(
      **built, {port, std::getenv("VYX_TEST_HOST_TOKEN") ? std::getenv("VYX_TEST_HOST_TOKEN") : "", std::move(shell.control)});
  if (!host) {
    diag::err("Failed to start the test host: {}", host.error());
    return 1;
  }
  auto* raw = host->get();
  rt::shared().set_main_poster([raw](std::function<void()> fn) { framework::post_to_loopback(*raw, std::move(fn)); });
  diag::out("VYX_TEST_HOST_READY {}", framework::loopback_start_url(**host));
  int code = framework::run_loopback_host(**host);
  std::fflush(stdout);
  std::_Exit(code);
}
