// The start-up record is the start-up module's (it owns the start instant and the stage log);
// commands receive that same type.
#pragma once
#include "t_startup/startup_state.hpp"

namespace vyx::cmds {

using StartupState = startup::StartupState;

}  // namespace vyx::cmds
