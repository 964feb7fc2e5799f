// Deleting files: one file to the trash or for good, and a batch with an optional selection
// check. Each call is one operation on the file-operation queue, so that a thousand files or one
// file on a slow disk never hold the window, bound to the library that was current when it
// arrived ("Library changed" after a switch).
#include "t_cmds/bodies.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/fileops/delete_files.hpp"
#include "t_cmds/records/delete_records.hpp"
#include "t_cmds/services.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cmds {

namespace {

// Runs `work(run)` on the queue with the library current at arrival held shared, and answers
// its outcome; `join_text` answers a failure that escaped the work.
template <class F>
Later on_file_queue(Call& call, bool permanently, std::string join_text, F work) {
  const Services services = services_of(call);
  auto responder = std::make_shared<Responder>(call.take_reply());
  auto library = config::load_current_library_id();
  if (!library) {
    responder->error(library.error());
    return Later{};
  }
  auto app_data = config::app_data_dir();
  auto body = [responder, steps = services.file_steps, permanently, library = *library,
               app_data = app_data ? *app_data : std::filesystem::path(), join_text, work] {
    try {
      const fileops::DeleteRun run{*steps, permanently, app_data, library, {}};
      responder->answer(work(run));
    } catch (...) {
      responder->error(fmt::format(fmt::runtime(join_text), describe_exception(std::current_exception())));
    }
  };
  auto refused = [responder](std::string why) { responder->error(std::move(why)); };
  if (services.file_ops) {
    services.file_ops->post_bound(*library, std::move(body), std::move(refused));
  } else {
    // Without the program's queue (a bare test transport): on this thread, under the same hold.
    auto held = config::hold_current_library(*library);
    if (!held) refused(held.error());
    else body();
  }
  return Later{};
}

Later delete_one(Call& call, bool permanently, std::int64_t file_id, std::string file_path, bool group_raw_pairs) {
  return on_file_queue(call, permanently, "{}", [file_id, file_path, group_raw_pairs](const fileops::DeleteRun& run) {
    return fileops::delete_file_with_companions(run, file_id, file_path, group_raw_pairs);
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
    return on_file_queue(call, permanently, "Failed to run batch delete: {}",
                         [files = std::move(files), group_raw_pairs,
                          selection = std::move(selection)](const fileops::DeleteRun& run) {
                           return fileops::batch_delete_files_blocking(run, files, group_raw_pairs, selection);
                         });
  });
}

}  // namespace vyx::cmds
