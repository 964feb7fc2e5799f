// The start-up commands of the interface: its own stages, the end of its start, the AI status.
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_startup/finish.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(startup) {
  // Only the interface's own stages pass; anything else is ignored without an error, so the
  // page cannot log the back end's stages.
  bodies.on("record_startup_stage", [](Call& call, std::string stage) {
    if (!startup::is_interface_stage(stage)) return;
    if (auto state = call.state<startup::StartupState>()) startup::log_startup_stage(*state, stage);
  });
  bodies.on("finish_startup", [](Call& call, std::int64_t model) {
    if (auto state = call.state<startup::StartupState>())
      startup::finish_startup(*state, model, services_of(call).deferred_startup);
  });
  bodies.on("get_ai_initialization_status", [](Call& call) {
    auto state = call.state<startup::StartupState>();
    return state ? state->ai_status() : std::string("not-initialized");
  });
}

}  // namespace vyx::cmds
