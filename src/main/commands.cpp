// The command registration: the program's invoke handler, and the commands of the start-up
// tests (only when those tests ask for them).
#include "core/diag.hpp"
#include "framework/channel.hpp"
#include "framework/plugins/core_modules.hpp"
#include "main/builder.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::app {

using framework::Invocation;
using nlohmann::json;

void register_managed_states(framework::StateRegistry&) {
  // The other ten managed states come with the command dispatcher.
}

namespace {

// Until the dispatcher is wired: the start-up commands the interface sends first.
bool stand_in_commands(framework::Application& app, Invocation& inv) {
  if (inv.command == "record_startup_stage") {
    auto stage = framework::string_arg(inv, "stage");
    if (!stage) return true;
    if (startup::is_interface_stage(*stage)) startup::log_startup_stage(app.states(), *stage);
    inv.reply.ok_null();
    return true;
  }
  if (inv.command == "get_ai_initialization_status") {
    auto state = app.states().try_get<startup::StartupState>();
    inv.reply.ok(state ? state->ai_status() : std::string("not-initialized"));
    return true;
  }
  if (inv.command == "finish_startup") {
    startup::log_startup_stage(app.states(), "first-content-ready");
    inv.reply.ok_null();
    return true;
  }
  return false;
}

// The start-up tests: three messages on a channel and one event, so that the page can see that
// both arrive, in order.
bool test_commands(Invocation& inv) {
  if (inv.command != "vyx_test_progress") return false;
  const json* arg = framework::arg(inv, "onProgress");
  auto id = arg ? framework::parse_channel_arg(*arg) : std::nullopt;
  if (!id) {
    inv.reply.error_message("command vyx_test_progress missing required key onProgress");
    return true;
  }
  for (int i = 1; i <= 3; ++i) inv.channel(*id, {{"step", i}});
  if (inv.host) inv.host->emit("vyx-test-event", {{"from", inv.webview_label}});
  inv.reply.ok("sent");
  return true;
}

}  // namespace

framework::InvokeHandler make_invoke_handler(framework::Application& app, bool with_test_commands) {
  return [&app, with_test_commands](Invocation& inv) {
    if (with_test_commands && test_commands(inv)) return true;
    return stand_in_commands(app, inv);
  };
}

}  // namespace vyx::app
