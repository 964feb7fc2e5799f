// Files and paths onto the desktop clipboard, for pasting into other programs.
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_pasteboard/pasteboard.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(pasteboard) {
  // The preview's decode runs on the blocking pool; the write itself is posted to the main
  // thread by the provider, which this thread then waits for holding no lock.
  bodies.on("copy_images", [](Call& call, std::vector<std::string> paths, bool files_only) {
    auto board = services_of(call).clipboard;
    return call.blocking([board, paths = std::move(paths), files_only]() -> Result<std::uint64_t> {
      VYX_TRY(std::size_t placed, pasteboard::copy_images_blocking(board.get(), paths, files_only));
      return std::uint64_t(placed);
    });
  });
  // At once, on the main thread: the provider writes there directly.
  bodies.on("copy_file_paths", [](Call& call, std::vector<std::string> paths) -> Status {
    auto board = services_of(call).clipboard;
    return pasteboard::copy_file_paths(board.get(), paths);
  });
}

}  // namespace vyx::cmds
