// Wires the indexing module into the background folder sync of the shared layers below it:
// RAW+JPEG pairing, the sync of folders whose modification time moved and the folder-sync
// thumbnail task (both send their events through `emit` and work with `services`).
#pragma once
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/progress.hpp"

namespace vyx::indexing {

void install_indexing(SharedIndexingServices services, EmitEvent emit);

}  // namespace vyx::indexing
