// Deleting files: one file to the trash or for good, and a batch with an optional selection
// check. Each call is one operation on the file-operation queue, so that a thousand files or one
// file on a slow disk never hold the window, bound to the library that was current when it
// arrived ("Library changed" after a switch).
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/fileops/delete_files.hpp"
#include "t_cmds/records/delete_records.hpp"

namespace vyx::cmds {

namespace {

Later delete_one(Call& call, bool permanently, std::int64_t file_id, std::string file_path, bool group_raw_pairs) {
  return run_file_op(call, [permanently, file_id, file_path, group_raw_pairs](const fileops::FileOpRun& run) {
    return fileops::delete_file_with_companions({run, permanently}, file_id, file_path, group_raw_pairs);
  });
}

}  // namespace

VYX_COMMAND_BODIES(file_delete) {
  bodies.on("delete_file", [](Call& call, std::int64_t file_id, std::string file_path, bool group_raw_pairs) {
    return delete_one(call, false, file_id, std::move(file_path), group_raw_pairs);
  });
  bodies.on("delete_file_permanently",
            [](Call& call, std::int64_t file_id, std::string file_path, bool group_raw_pairs) {
              return delete_one(call, true, file_id, std::move(file_path), group_raw_pairs);
            });
  bodies.on("batch_delete_files", [](Call& call, std::vector<BatchDeleteFile> files, bool permanently,
                                     bool group_raw_pairs, std::optional<FileDeleteSelection> selection) {
    return run_file_op(
        call,
        [permanently, files = std::move(files), group_raw_pairs,
         selection = std::move(selection)](const fileops::FileOpRun& run) {
          return fileops::batch_delete_files_blocking({run, permanently}, files, group_raw_pairs, selection);
        },
        "Failed to run batch delete: {}");
  });
}

}  // namespace vyx::cmds
