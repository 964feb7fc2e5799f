// The program entry: the main runtime, then the application on WebKitGTK.
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/allocator.hpp"
#include "core/diag.hpp"
#include "core/runtime.hpp"
#include "framework/webkit/gtk_dialogs.hpp"
#include "framework/webkit/main_loop.hpp"
#include "framework/webkit/webkit_host.hpp"
#include "main/builder.hpp"
#include "main/panic.hpp"
#include "platform/broken_pipe.hpp"
#include "t_startup/platform_runtime.hpp"

namespace {

using namespace vyx;

// VYX_TEST_SCRIPT names a script that the start-up test injects into every window; it also
// turns on the test commands. Never set in normal use.
std::string test_script() {
  const char* path = std::getenv("VYX_TEST_SCRIPT");
  if (!path || !*path) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the exit code.
int run_app(int argc, char** argv) {
  app::install_panic_hook();
  gtk_init(&argc, &argv);

  std::string script = test_script();
  app::BuildOptions options;
  options.plugins.dialogs = framework::make_gtk_dialogs();
  options.plugins.launcher = framework::gio_launcher();
  options.test_commands = !script.empty();
  auto process = options.plugins.process;

  auto built = app::build_application(std::move(options));
  if (!built) {
    diag::err("Error while running application: {}", built.error());
    return 0;
  }
  auto& app = **built;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (auto set = startup::apply_webview_runtime_folder(app.context().webview_fixed_runtime_path,
                                                       ec ? std::nullopt : std::optional(exe));
      !set) {
    app::panic(set.error());
  }

  framework::WebKitHostOptions host_options;
  host_options.test_script = script;
  host_options.console_to_stdout = !script.empty();
  auto host = framework::make_webkit_host(app, host_options);
  rt::shared().set_main_poster([](std::function<void()> fn) { framework::gtk::post_main(std::move(fn)); });

  auto code = framework::run_webkit_host(*host);
  if (!code) {
    diag::err("Error while running application: {}", code.error());
    return 0;
  }
  if (process->restart_requested) {
    execv("/proc/self/exe", argv);
    diag::err("Failed to restart: {}", std::strerror(errno));
  }
  return *code;
}

}  // namespace

int main(int argc, char** argv) {
  rt::tune_allocator();
  // Before the runtime starts its threads, so that every thread inherits it.
  platform::ignore_broken_pipe_signal();
  try {
    (void)rt::shared();
  } catch (const std::exception& e) {
    app::panic(fmt::format("Failed building the Runtime: {}", e.what()));
  }
  int code = run_app(argc, argv);
  std::fflush(stdout);
  // Leave without running the destructors of the runtime's threads and the GTK objects; every
  // file of ours is written atomically and the analytics flush has already run.
  std::_Exit(code);
}
