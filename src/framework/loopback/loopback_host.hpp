// The loopback test host: the same front end and commands as the program, over HTTP and a
// WebSocket on 127.0.0.1, so that a browser driven by the end-to-end tests can run the real
// interface against the real back end. Tests only.
//
// Access: the start URL "/__vyx/start?token=<token>" sets the session cookie (HttpOnly,
// SameSite=Strict); every other request needs that cookie and the Host "127.0.0.1:<port>"; the
// IPC socket "/__vyx/ipc" also needs the Origin "http://127.0.0.1:<port>". A page of any other
// origin cannot open the socket, and its calls never reach a command.
//
// Windows are browser pages: each page's socket carries its window label; a window the
// interface creates is opened by the main page (`window.open`).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "framework/application.hpp"

namespace vyx::framework {

class LoopbackHost;
namespace loopback {
struct HttpRequest;
}

// Test control requests under "/__vyx/ctl/" (GET, behind the session cookie like every route);
// the answer goes back as is. The host answers "/__vyx/ctl/window-log" itself: every window
// operation the pages asked for, [{label, op, ...arguments}], in order.
using ControlHandler = std::function<SchemeResponse(const loopback::HttpRequest&)>;

struct LoopbackOptions {
  unsigned short port = 0;  // 0: the system picks one
  std::string token;        // empty: a random one
  ControlHandler control;   // empty: no control route
};

Result<std::shared_ptr<LoopbackHost>> make_loopback_host(Application& app, LoopbackOptions options);
unsigned short loopback_port(const LoopbackHost& host);
std::string loopback_start_url(const LoopbackHost& host);
// Runs the loop on this thread until exit; the Exit run event; the exit code.
int run_loopback_host(LoopbackHost& host);
// Runs fn on the host's loop thread (its "main thread").
void post_to_loopback(LoopbackHost& host, std::function<void()> fn);

}  // namespace vyx::framework
