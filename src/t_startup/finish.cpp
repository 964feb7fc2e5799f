/*
 * Reports the stage on each call, while the atomic exchange lets just one caller start the
 * deferred work, even when calls race.
 */
#include "t_startup/finish.hpp"

namespace vyx::startup {

bool finish_startup(StartupState& state, std::int64_t model, const DeferredStartup& work) {
  log_startup_stage(state, "first-content-ready");
  if (state.startup_finished.exchange(true)) return false;
  if (work) work(model);
  return true;
}

}  // namespace vyx::startup
