// Moving and copying file groups: move_file (into another library folder), move_file_outside_library
// and copy_file. Each call is one group operation (fileops/group_transfer.hpp) on the file-operation
// queue, bound to the library that was current when the call arrived. With a `batchId` the call
// works with its transfer batch's directory index, under the batch's lock, and a failure empties
// that index so that the next call of the batch lists its folders again.
#include <memory>
#include <mutex>

#include "platform/fs_steps.hpp"
#include "t_cmds/batches/file_batches.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/fileops/group_transfer.hpp"
#include "t_cmds/services.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cmds {

namespace {

using GroupOp = Result<std::string> (*)(const fileops::GroupTransferArgs&, fileops::DirIndexCache&,
                                        const fileops::GroupOpEnv&);

// Runs one group operation for the call and answers it when the operation is done.
Later run_group_transfer(Call& call, GroupOp op, fileops::GroupTransferArgs args,
                         std::optional<std::uint64_t> batch_id) {
  auto responder = std::make_shared<Responder>(call.take_reply());
  const Services services = services_of(call);
  std::shared_ptr<TransferBatchContext> batch;
  if (batch_id) {
    auto used = use_transfer_batch(*batch_id);
    if (!used) {
      responder->error(used.error());
      return Later{};
    }
    batch = std::move(*used);
  }
  auto library = config::load_current_library_id();
  auto app_data = config::app_data_dir();
  if (!library || !app_data) {
    responder->error(!library ? library.error() : app_data.error());
    return Later{};
  }
  fileops::GroupOpEnv env{*services.file_steps, *app_data, *library, {}};
  auto work = [op, args = std::move(args), batch, env = std::move(env), responder] {
    if (!batch) {
      fileops::DirIndexCache cache;
      responder->answer(op(args, cache, env));
      return;
    }
    std::lock_guard lock(batch->mutex);
    auto moved = op(args, batch->cache, env);
    if (!moved) batch->cache.clear();  // no index read before the failure and its undo survives
    responder->answer(std::move(moved));
  };
  if (!services.file_ops) {
    // Without the program's queue (some tests): at once, under the same library check.
    auto held = config::hold_current_library(*library);
    if (!held) responder->error(held.error());
    else work();
    return Later{};
  }
  services.file_ops->post_bound(*library, std::move(work), [responder](std::string why) { responder->error(why); });
  return Later{};
}

}  // namespace

VYX_COMMAND_BODIES(file_move) {
  bodies.on("move_file", [](Call& call, std::int64_t file_id, std::string file_path, std::int64_t new_folder_id,
                            std::string new_folder_path, std::string conflict_policy,
                            std::optional<std::uint64_t> batch_id, bool group_raw_pairs) {
    return run_group_transfer(
        call, &fileops::move_file_group,
        {file_id, file_path, new_folder_id, new_folder_path, std::move(conflict_policy), group_raw_pairs}, batch_id);
  });
  bodies.on("move_file_outside_library",
            [](Call& call, std::int64_t file_id, std::string file_path, std::string new_folder_path,
               std::string conflict_policy, std::optional<std::uint64_t> batch_id, bool group_raw_pairs) {
              return run_group_transfer(
                  call, &fileops::transfer_file_outside_library,
                  {file_id, file_path, 0, new_folder_path, std::move(conflict_policy), group_raw_pairs}, batch_id);
            });
  bodies.on("copy_file", [](Call& call, std::string file_path, std::string new_folder_path,
                            std::string conflict_policy, std::optional<std::uint64_t> batch_id, bool group_raw_pairs) {
    return run_group_transfer(call, &fileops::copy_file_group,
                              {0, file_path, 0, new_folder_path, std::move(conflict_policy), group_raw_pairs},
                              batch_id);
  });
}

}  // namespace vyx::cmds
