/*
 * Routes each page call to a plug-in or to the program's handler, and passes window and lifecycle
 * events on in a fixed order. A call ends with the taker owning the reply, or with an error sent
 * here if the reply is still pending. Start-up and window events reach the plug-ins before the
 * program; at exit the program comes first.
 */
#include "framework/application.hpp"

#include "core/diag.hpp"

namespace vyx::framework {

std::string command_not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

// The scope is built from `context_`, not from the moved-from argument, so `context_` has to stay
// declared before `asset_scope_`.
Application::Application(AppContext context)
    : context_(std::move(context)),
      asset_scope_(std::make_shared<AssetScope>(context_.asset_scope, ScopeFolders::for_user(context_.identifier))),
      grants_(&default_grants()) {
  states_.manage(asset_scope_);
}

void Application::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

Plugin* Application::find_plugin(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void Application::invoke(InvokeRequest request) {
  // Compared before `request.origin` is moved away below. Without a host it is false, and the
  // program's own commands are refused.
  const bool own_origin = host_ && request.origin == host_->own_origin();

  Invocation inv;
  inv.command = std::move(request.command);
  inv.payload = std::move(request.payload);
  inv.webview_label = std::move(request.webview_label);
  inv.origin = std::move(request.origin);
  inv.reply = std::move(request.reply);
  inv.host = host_;
  if (host_) {
    // Channel functions may outlive the call, so they hold the host weakly; a message sent after
    // the host is gone is dropped.
    std::weak_ptr<WebHost> weak = host_;
    inv.channel = [weak, label = inv.webview_label](std::uint32_t id, const nlohmann::json& message) {
      if (auto host = weak.lock()) host->channel_send(label, id, message);
    };
    inv.channel_text = [weak, label = inv.webview_label](std::uint32_t id, std::string message_json) {
      if (auto host = weak.lock()) host->channel_send_text(label, id, std::move(message_json));
    };
  }

  std::string_view module, command;
  if (split_plugin_command(inv.command, module, command)) {
    // Grants are checked before the plug-in is looked up, so a refused command never reaches
    // plug-in code.
    if (auto allowed = check_plugin_access(*grants_, inv.command, inv.webview_label, own_origin);
        !allowed) {
      inv.reply.error_message(allowed.error());
      return;
    }
    Plugin* plugin = find_plugin(module);
    if (!plugin || !plugin->invoke(*this, command, inv)) {
      if (inv.reply.pending()) inv.reply.error_message(command_not_found_message(inv.command));
    }
    return;
  }

  // The program's own commands: only the embedded front end may call them.
  if (!own_origin) {
    inv.reply.error_message(not_allowed_message(inv.command));
    return;
  }
  // True ends the call even with the reply still pending, since the handler may answer later.
  if (invoke_handler_ && invoke_handler_(inv)) return;
  if (inv.reply.pending()) inv.reply.error_message(command_not_found_message(inv.command));
}

Status Application::start() {
  if (started_) return ok();
  // Set before any callback runs, so a ready event arriving during setup does not start everything
  // twice.
  started_ = true;
  for (const auto& p : plugins_) p->setup(*this);
  if (host_) {
    for (const auto& w : context_.windows) VYX_TRY_STATUS(host_->create_window(w));
  }
  if (setup_hook_) setup_hook_(*this);
  if (run_event_handler_) run_event_handler_(*this, RunEventKind::Ready);
  return ok();
}

void Application::window_created(std::string_view label) {
  for (const auto& p : plugins_) p->on_window_created(*this, label);
}

bool Application::window_event(std::string_view label, WindowEventKind kind) {
  WindowEvent event{kind};
  // The page of the window hears of the request too (its own close steps).
  if (kind == WindowEventKind::CloseRequested && host_)
    host_->emit("vyx://close-requested", {{"label", std::string(label)}}, std::string(label));
  // Plug-ins get the event as const; only the program's handler can set `prevent_default`, so
  // without one the result is false.
  for (const auto& p : plugins_) p->on_window_event(*this, label, event);
  if (window_event_handler_) window_event_handler_(*this, label, event);
  return event.prevent_default;
}

void Application::exiting() {
  if (exited_) return;
  // Set first, so a handler that triggers exiting() again causes no second round. The program's
  // handler can still use the plug-ins, whose exit work follows.
  exited_ = true;
  if (run_event_handler_) run_event_handler_(*this, RunEventKind::Exit);
  for (const auto& p : plugins_) p->on_exit(*this);
}

}  // namespace vyx::framework
