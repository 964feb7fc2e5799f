// Wires the indexing module into the shared layers below it: the metadata refresh that the row
// operations call, the registry of running scans, and the folder-sync thumbnail task (which
// sends its events through `emit`).
#pragma once
#include "t_cmds/indexing/progress.hpp"

namespace vyx::indexing {

void install_indexing(EmitEvent emit);

}  // namespace vyx::indexing
