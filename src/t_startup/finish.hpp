// The end of the interface's start (`finish_startup`): the stage "first-content-ready", then,
// once per process, the start of the deferred start-up work. That work belongs to the start-up
// completion and is the program's (its services hold it): it is called on the calling thread,
// captures what it needs there and moves to the blocking pool itself. Without it, nothing more
// runs.
#pragma once
#include <cstdint>
#include <functional>

#include "t_startup/startup_state.hpp"

namespace vyx::startup {

using DeferredStartup = std::function<void(std::int64_t model)>;

// Logs "first-content-ready"; the first call (startup_finished false -> true) starts `work`
// (when there is one) with `model`. Returns whether this call started it.
bool finish_startup(StartupState& state, std::int64_t model, const DeferredStartup& work);

}  // namespace vyx::startup
