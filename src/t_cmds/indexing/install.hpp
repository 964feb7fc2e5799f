// Wires the indexing module into the shared layers below it: the metadata refresh that the row
// operations call, the registry of running scans, and the background-sync targets.
#pragma once

namespace vyx::indexing {

void install_indexing();

}  // namespace vyx::indexing
