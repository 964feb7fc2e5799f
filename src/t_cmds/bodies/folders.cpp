// Folders of the library on disk: listing an album folder's subfolders for the album dialogs,
// creating and renaming folders.
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/albums/folder_ops.hpp"
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(folders) {
  bodies.on("list_album_subfolders", [](Call& call, std::string path) {
    return call.blocking([path] { return albums::list_subfolders_blocking(path); });
  });
  bodies.on("create_folder", [](Call&, std::string path, std::string name) { return albums::create_folder(path, name); });
  bodies.on("rename_folder", [](Call&, std::string path, std::string name) { return albums::rename_folder(path, name); });
}

}  // namespace vyx::cmds
