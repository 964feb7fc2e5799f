// Wires the indexing module into the shared layers below it: the metadata refresh that the row
// operations call, the registry of running scans, RAW+JPEG pairing, the background folder
// sync and the folder-sync thumbnail task (both send their events through `emit`).
#pragma once
#include "t_cmds/indexing/progress.hpp"

namespace vyx::indexing {

void install_indexing(EmitEvent emit);

}  // namespace vyx::indexing
