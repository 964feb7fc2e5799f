// Moving and copying file groups: move_file (into another library folder), move_file_outside_library
// and copy_file. Each call is one group operation (fileops/group_transfer.hpp) on the file-operation
// queue, bound to the library that was current when the call arrived. With a `batchId` the call
// works with its transfer batch's directory index, under the batch's lock, and a failure empties
// that index so that the next call of the batch lists its folders again.
#include <memory>
#include <mutex>

#include "t_cmds/batches/file_batches.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/file_op_call.hpp"
#include "t_cmds/fileops/group_transfer.hpp"

namespace vyx::cmds {

namespace {

using GroupOp = Result<std::string> (*)(const fileops::GroupTransferArgs&, fileops::DirIndexCache&,
                                        const fileops::FileOpRun&);

// Runs one group operation for the call and answers it when the operation is done.
Later run_group_transfer(Call& call, GroupOp op, fileops::GroupTransferArgs args,
                         std::optional<std::uint64_t> batch_id) {
  std::shared_ptr<TransferBatchContext> batch;
  if (batch_id) {
    auto used = use_transfer_batch(*batch_id);
    if (!used) {
      call.take_reply().error(used.error());
      return Later{};
    }
    batch = std::move(*used);
  }
  return run_file_op(call, [op, args = std::move(args), batch](const fileops::FileOpRun& run) {
    if (!batch) {
      fileops::DirIndexCache cache;
      return op(args, cache, run);
    }
    std::lock_guard lock(batch->mutex);
    auto moved = op(args, batch->cache, run);
    if (!moved) batch->cache.clear();  // no index read before the failure and its undo survives
    return moved;
  });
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
