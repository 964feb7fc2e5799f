/*
 * Prints how long after the start each stage was first reached, using the set of logged stages to
 * drop repeats. The registry overload finds the managed state and forwards to the other one.
 */
#include "t_startup/startup_state.hpp"

#include "core/diag.hpp"

namespace vyx::startup {

void log_startup_stage(StartupState& state, std::string_view stage) {
  std::lock_guard lock(state.logged_stages_mutex);
  if (!state.logged_stages.emplace(stage).second) return;
  // The cast truncates, so 12.9 ms prints as 12.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.clock->steady_now() - state.started_at);
  diag::out("[startup] {}: {} ms", stage, ms.count());
}

void log_startup_stage(framework::StateRegistry& states, std::string_view stage) {
  if (auto state = states.try_get<StartupState>()) log_startup_stage(*state, stage);
}

bool is_interface_stage(std::string_view stage) {
  return stage == "app-mounted" || stage == "first-content-ready" || stage == "language-ready" ||
         stage == "library-state-ready" || stage == "window-shown";
}

}  // namespace vyx::startup
