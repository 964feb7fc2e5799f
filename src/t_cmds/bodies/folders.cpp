// Folders of the library on disk: the folder pane's tree and the record of the folder the user
// opens, listing an album folder's subfolders for the album dialogs, and the folder operations.
// Creating, renaming, moving, copying and deleting a folder each run on the file-operation
// queue, one at a time and off the window's thread (a copy of ten thousand files takes a
// while), bound to the library current when the call arrived; the deletions name their library
// themselves and answer "Library changed" when it is no longer current.
#include "t_cmds/albums/album_ops.hpp"
#include "t_cmds/albums/folder_tree.hpp"
#include "t_cmds/albums/select_folder.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/fileops/folder_delete.hpp"
#include "t_cmds/fileops/folder_ops.hpp"
#include "t_cmds/records/folder_records.hpp"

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
  bodies.on("create_folder", [](Call& call, std::string path, std::string name) {
    return run_file_op(call, [path, name](const fileops::FileOpRun& run) {
      return fileops::create_folder(path, name, run);
    });
  });
  bodies.on("rename_folder", [](Call& call, std::string path, std::string name) {
    return run_file_op(call, [path, name](const fileops::FileOpRun& run) {
      return fileops::rename_folder(path, name, run);
    });
  });
  bodies.on("move_folder", [](Call& call, std::string path, std::int64_t album_id, std::string parent,
                              std::string policy) {
    return run_file_op(call, [=](const fileops::FileOpRun& run) {
      return fileops::move_folder(path, album_id, parent, policy, run);
    });
  });
  bodies.on("move_folder_outside_library", [](Call& call, std::string path, std::string parent, std::string policy) {
    return run_file_op(call, [=](const fileops::FileOpRun& run) {
      return fileops::move_folder_outside_library(path, parent, policy, run);
    });
  });
  bodies.on("copy_folder", [](Call& call, std::string path, std::string parent, std::int64_t album_id,
                              std::string policy) {
    return run_file_op(call, [=](const fileops::FileOpRun& run) {
      return fileops::copy_folder(path, parent, album_id, policy, run);
    });
  });
  bodies.on("prepare_folder_delete", [](Call& call, std::string path, std::string library_id) {
    return run_file_op(call, library_id, [path, library_id](const fileops::FileOpRun&) {
      return fileops::prepare_folder_delete(path, library_id);
    });
  });
  bodies.on("delete_folder", [](Call& call, std::string path, std::string library_id, std::string expected) {
    return run_file_op(call, library_id, [=](const fileops::FileOpRun& run) {
      return fileops::delete_folder(run, path, library_id, expected);
    });
  });
  bodies.on("delete_folder_permanently",
            [](Call& call, std::string path, std::string library_id, std::string expected) {
              return run_file_op(call, library_id, [=](const fileops::FileOpRun& run) {
                return fileops::delete_folder_permanently(run, path, library_id, expected);
              });
            });
}

}  // namespace vyx::cmds
