#include "t_cmds/indexing/install.hpp"

#include "t_cmds/indexing/metadata_refresh.hpp"

namespace vyx::indexing {

void install_indexing() { install_metadata_refresh(); }

}  // namespace vyx::indexing
