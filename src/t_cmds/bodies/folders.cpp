// Folders of the library on disk: the folder pane's tree and the record of the folder the user
// opens, listing an album folder's subfolders for the album dialogs, creating and renaming
// folders.
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/albums/folder_ops.hpp"
#include "t_cmds/albums/folder_tree.hpp"
#include "t_cmds/albums/select_folder.hpp"
#include "t_cmds/bodies.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(folders) {
  bodies.on("select_folder", [](Call& call, std::int64_t album_id, std::string folder_path) {
    auto scope = call.state<framework::AssetScope>();
    return albums::select_folder(album_id, folder_path, scope.get());
  });
  bodies.on("fetch_folder", [](Call&, std::string path, bool recursive, std::int64_t sort) {
    return albums::fetch_folder(path, recursive, sort);
  });
  bodies.on("list_album_subfolders", [](Call& call, std::string path) {
    return call.blocking([path] { return albums::list_subfolders_blocking(path); });
  });
  bodies.on("create_folder", [](Call&, std::string path, std::string name) { return albums::create_folder(path, name); });
  bodies.on("rename_folder", [](Call&, std::string path, std::string name) { return albums::rename_folder(path, name); });
}

}  // namespace vyx::cmds
