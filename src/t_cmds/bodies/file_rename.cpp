// Renaming files: one file with its companions and sidecars, and the batch rename with its
// preview and confirmation. All three run on the file-operation queue, one operation at a time
// and bound to the library that was current when the call arrived ("Library changed" after a
// switch); a batch names its library itself.
#include <filesystem>

#include <fmt/format.h>

#include "t_batch_rename/batch_rename.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/fileops/rename.hpp"
#include "t_cmds/services.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cmds {

namespace {

// Runs `work(run)` for `library_id` on the queue (inline under the library lock where the
// services have no queue) and answers with what it returns.
template <class Work>
Later on_file_queue(Call& call, const std::string& library_id, Work work) {
  const Services services = services_of(call);
  auto responder = std::make_shared<Responder>(call.take_reply());
  auto body = [steps = services.file_steps, library_id, work = std::move(work), responder] {
    auto app_data = config::app_data_dir();
    if (!app_data) return responder->error(app_data.error());
    responder->answer(work(fileops::FileOpRun{*steps, {}, *app_data, library_id}));
  };
  auto refused = [responder](std::string why) { responder->error(std::move(why)); };
  if (services.file_ops) services.file_ops->post_bound(library_id, std::move(body), std::move(refused));
  else if (auto held = config::hold_current_library(library_id)) body();
  else refused(held.error());
  return Later{};
}

}  // namespace

VYX_COMMAND_BODIES(file_rename) {
  //   rename_file: {"fileId", "i64"}, {"filePath", "string"}, {"newName", "string"}
  bodies.on("rename_file", [](Call& call, std::int64_t file_id, std::string file_path, std::string new_name) {
    // A name with a folder in it would move the file and leave its companions behind.
    if (auto valid = batch_rename::validate_file_name(new_name); !valid) {
      call.take_reply().error(fmt::format("Invalid new file name: {}", new_name));
      return Later{};
    }
    auto library = config::load_current_library_id();
    if (!library) {
      call.take_reply().error(library.error());
      return Later{};
    }
    return on_file_queue(call, *library, [file_id, file_path, new_name](const fileops::FileOpRun& run) {
      return fileops::rename_file(file_id, file_path, new_name, run);
    });
  });
  //   preview_batch_rename: {"libraryId", "string"}, {"fileIds", "[i64]"}, {"options", "RenameOptions"}
  bodies.on("preview_batch_rename",
            [](Call& call, std::string library_id, std::vector<std::int64_t> ids, RenameOptions options) {
              return on_file_queue(call, library_id, [ids, options](const fileops::FileOpRun&) -> Result<RenamePreview> {
                VYX_TRY(batch_rename::RenamePlan plan, batch_rename::check_rename_selection(ids, options));
                return plan.preview();
              });
            });
  //   batch_rename_files: ... {"expected", "[RenameItem]"}
  bodies.on("batch_rename_files", [](Call& call, std::string library_id, std::vector<std::int64_t> ids,
                                     RenameOptions options, std::vector<RenameItem> expected) {
    return on_file_queue(call, library_id, [ids, options, expected](const fileops::FileOpRun& run) {
      return batch_rename::batch_rename_files(ids, options, expected, run);
    });
  });
}

}  // namespace vyx::cmds
