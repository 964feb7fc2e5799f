// The recovery record of an interrupted indexing run: read it, or forget it. Neither command
// fails: a missing, unreadable or damaged file reads as no record.
#include <filesystem>
#include <system_error>

#include "t_cmds/albums/index_recovery.hpp"
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(index_recovery) {
  bodies.on("get_index_recovery_info", [](Call&) { return albums::read_index_recovery_info(); });
  bodies.on("clear_index_recovery_info", [](Call&) { albums::clear_index_recovery_files(); });
}

}  // namespace vyx::cmds
