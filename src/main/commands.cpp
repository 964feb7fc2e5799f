// The command registration: the program's invoke handler, and the commands of the start-up
// tests (only when those tests ask for them).
#include "core/diag.hpp"
#include "framework/channel.hpp"
#include "framework/plugins/core_modules.hpp"
#include "main/builder.hpp"
#include "t_cmds/dispatcher.hpp"
#include "t_cmds/states/all_states.hpp"

namespace vyx::app {

using framework::Invocation;
using nlohmann::json;

void register_managed_states(framework::StateRegistry& states) { cmds::register_default_states(states); }

namespace {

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
    bool (*handler)(Invocation&, framework::StateRegistry&) = cmds::invoke_handler;
    return handler(inv, app.states());
  };
}

}  // namespace vyx::app
