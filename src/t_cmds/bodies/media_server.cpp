// The base URL of the original-media server, for the interface's video and original URLs.
#include "t_cmds/bodies.hpp"
#include "t_http/media_server.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(media_server) {
  bodies.on("original_media_base_url", [](Call&) -> Result<std::string> { return http::original_media_base_url(); });
}

}  // namespace vyx::cmds
