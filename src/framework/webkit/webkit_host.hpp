// The program's web host on WebKitGTK 4.1 / GTK 3: one shared web context (one local storage for
// every window), the embedded front end on "vyx://localhost", the application's URI schemes, the
// asset scheme checked against the asset scope, IPC through a script message handler with reply,
// and events and channel messages through JavaScript evaluation on the main thread.
#pragma once
#include <memory>
#include <string>

#include "framework/application.hpp"

namespace vyx::framework {

struct WebKitHostOptions {
  // Extra script injected after the bridge in every window (start-up tests only).
  std::string test_script;
  // Write the pages' console messages to standard output (start-up tests only).
  bool console_to_stdout = false;
};

class WebKitHost;

// Makes the host and attaches it to the application. Call gtk_init first.
std::shared_ptr<WebKitHost> make_webkit_host(Application& app, WebKitHostOptions options = {});

// Runs the event loop: the application's start at the first ready moment, then the loop until
// exit; the Exit run event; the exit code. Fails (without a window) when the start fails.
Result<int> run_webkit_host(WebKitHost& host);

inline constexpr const char* kAppScheme = "vyx";
inline constexpr const char* kAssetScheme = "asset";

}  // namespace vyx::framework
