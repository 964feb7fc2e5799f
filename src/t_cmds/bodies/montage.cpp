// The montage window's one command: the page drawn and saved to a file (null), or handed back
// as a base64 PNG for printing.
#include "t_cmds/bodies.hpp"
#include "t_montage/montage_json.hpp"
#include "t_montage/render_montage.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(montage) {
  bodies.on("render_montage", [](Call& call, montage::MontageParams params) {
    return call.blocking([params = std::move(params)] { return montage::render_montage(params); },
                         "Failed to join montage task: {}");
  });
}

}  // namespace vyx::cmds
