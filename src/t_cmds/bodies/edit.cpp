// The image editor's two commands: the edited picture saved to the path the window chose, or put
// on the clipboard. Both answer true or false; the window shows no failure text.
#include "t_cmds/bodies.hpp"
#include "t_cmds/edit/edit_commands.hpp"
#include "t_cmds/records/edit_params.hpp"
#include "t_cmds/services.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(edit) {
  bodies.on("edit_image", [](Call& call, EditParams params) {
    return call.blocking([params = std::move(params), faults = services_of(call).edit_save_faults] {
      return edit_image_blocking(params, faults ? *faults : edit::SaveFaults{});
    });
  });
  bodies.on("copy_edited_image", [](Call& call, EditParams params) {
    return call.blocking([params = std::move(params), board = services_of(call).clipboard] {
      return copy_edited_image_blocking(params, board.get());
    });
  });
}

}  // namespace vyx::cmds
