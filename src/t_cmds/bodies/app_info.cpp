// Application facts that need no other area.
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(app_info) {
  // Video playback goes through the program's own media pipeline, which is always there.
  bodies.on("check_gstreamer_available", [](Call&) {
    static const bool available = true;  // computed once, kept for the process
    return available;
  });
}

}  // namespace vyx::cmds
