// The application: what both hosts serve. It holds the context, the managed states, the URI
// schemes, the asset scope, the plug-ins and the handlers of the program, and it is where every
// invocation from a page arrives: the origin check, the grants of plug-in commands, the plug-in
// or the program's invoke handler, and "Command {} not found" for a name nobody takes.
//
// Everything here runs on the host's main thread, except what handlers start elsewhere.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/asset_scope.hpp"
#include "framework/grants.hpp"
#include "framework/invoke.hpp"
#include "framework/manifest.hpp"
#include "framework/scheme.hpp"
#include "framework/state.hpp"
#include "framework/web_host.hpp"

namespace vyx::framework {

class Application;

// The program's invoke handler: true when it took the call (and with it the reply); false leaves
// the invocation, reply included, to the caller.
using InvokeHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<void(Application&)>;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Moved, Resized };
struct WindowEvent {
  WindowEventKind kind;
  bool prevent_default = false;  // set by a handler of CloseRequested to keep the window
};
using WindowEventHandler = std::function<void(Application&, std::string_view label, WindowEvent&)>;

enum class RunEventKind { Ready, Exit };
using RunEventHandler = std::function<void(Application&, RunEventKind)>;

// One call as a host received it, before any check.
struct InvokeRequest {
  std::string webview_label;
  std::string origin;  // the origin of the calling page as the host established it
  std::string command;
  Payload payload;
  Reply reply;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Module name: the <module> of "plugin:<module>|<command>".
  virtual std::string_view name() const = 0;
  virtual void setup(Application&) {}
  // Runs a granted command of this module; false when the module has no such command.
  virtual bool invoke(Application&, std::string_view command, Invocation&) { return false; }
  virtual void on_window_created(Application&, std::string_view label) {}
  virtual void on_window_event(Application&, std::string_view label, const WindowEvent&) {}
  virtual void on_exit(Application&) {}
};

class Application {
 public:
  explicit Application(AppContext context);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppContext& context() const { return context_; }
  StateRegistry& states() { return states_; }
  SchemeRegistry& schemes() { return schemes_; }
  // Also a managed state, so that commands can grant folders to it.
  AssetScope& asset_scope() { return *asset_scope_; }
  const Grants& grants() const { return *grants_; }
  void set_grants(const Grants* grants) { grants_ = grants; }

  void add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* find_plugin(std::string_view name) const;
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins_)
      if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    return nullptr;
  }

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void set_window_event_handler(WindowEventHandler h) { window_event_handler_ = std::move(h); }
  void set_run_event_handler(RunEventHandler h) { run_event_handler_ = std::move(h); }

  // --- host side ---
  void attach(std::shared_ptr<WebHost> host) { host_ = std::move(host); }
  const std::shared_ptr<WebHost>& host() const { return host_; }

  // Every invocation of every window arrives here.
  void invoke(InvokeRequest request);

  // The first ready event: the plug-ins' setup, the manifest's windows, the setup hook once,
  // then the Ready run event. Fails when a manifest window cannot be made.
  Status start();
  bool started() const { return started_; }

  // A host made a window (from the manifest or at a page's request).
  void window_created(std::string_view label);
  // A window event; the plug-ins see it, then the program's handler. For CloseRequested the
  // result says whether the default close was prevented.
  bool window_event(std::string_view label, WindowEventKind kind);
  // The event loop is about to end: the Exit run event, then the plug-ins' exit work.
  void exiting();

 private:
  AppContext context_;
  StateRegistry states_;
  SchemeRegistry schemes_;
  std::shared_ptr<AssetScope> asset_scope_;
  const Grants* grants_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_hook_;
  WindowEventHandler window_event_handler_;
  RunEventHandler run_event_handler_;
  std::shared_ptr<WebHost> host_;
  bool started_ = false;
  bool exited_ = false;
};

// The text of a command nobody takes.
std::string command_not_found_message(std::string_view command);

}  // namespace vyx::framework
