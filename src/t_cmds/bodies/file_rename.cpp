// Renaming files: one file with its companions and sidecars, and the batch rename with its
// preview and confirmation. All three run on the file-operation queue, one operation at a time
// and bound to the library that was current when the call arrived ("Library changed" after a
// switch); a batch names its library itself.
#include <filesystem>

#include <fmt/format.h>

#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/fileops/rename.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(file_rename) {
  //   rename_file: {"fileId", "i64"}, {"filePath", "string"}, {"newName", "string"}
  bodies.on("rename_file", [](Call& call, std::int64_t file_id, std::string file_path, std::string new_name) {
    // A name with a folder in it would move the file and leave its companions behind.
    if (auto valid = batch_rename::validate_file_name(new_name); !valid) {
      call.take_reply().error(fmt::format("Invalid new file name: {}", new_name));
      return Later{};
    }
    return run_file_op(call, [file_id, file_path, new_name](const fileops::FileOpRun& run) {
      return fileops::rename_file(file_id, file_path, new_name, run);
    });
  });
  //   preview_batch_rename: {"libraryId", "string"}, {"fileIds", "[i64]"}, {"options", "RenameOptions"}
  bodies.on("preview_batch_rename",
            [](Call& call, std::string library_id, std::vector<std::int64_t> ids, RenameOptions options) {
              return run_file_op(call, library_id, [ids, options](const fileops::FileOpRun&) -> Result<RenamePreview> {
                VYX_TRY(batch_rename::RenamePlan plan, batch_rename::check_rename_selection(ids, options));
                return plan.preview();
              });
            });
  //   batch_rename_files: ... {"expected", "[RenameItem]"}
  bodies.on("batch_rename_files", [](Call& call, std::string library_id, std::vector<std::int64_t> ids,
                                     RenameOptions options, std::vector<RenameItem> expected) {
    return run_file_op(call, library_id, [ids, options, expected](const fileops::FileOpRun& run) {
      return batch_rename::batch_rename_files(ids, options, expected, run);
    });
  });
}

}  // namespace vyx::cmds
