/*
 * Holds the process-wide batch registries, each built on first use, and turns a missing batch into
 * the error its command reports. Callers get shared ownership of the context, so closing the batch
 * meanwhile does not destroy it.
 */
#include "t_cmds/batches/file_batches.hpp"

#include "t_config/library_ops.hpp"

namespace vyx::cmds {

TransferBatches& file_transfer_batches() {
  static TransferBatches registry(kMaxTransferBatches, std::string(kTooManyTransferBatches));
  return registry;
}

RefreshBatches& metadata_refresh_batches() {
  static RefreshBatches registry(kMaxRefreshBatches, std::string(kTooManyRefreshBatches));
  return registry;
}

Result<std::shared_ptr<TransferBatchContext>> use_transfer_batch(std::uint64_t batch_id) {
  auto context = file_transfer_batches().use(batch_id);
  if (!context) return fail(std::string(kTransferBatchEnded));
  return context;
}

Result<std::shared_ptr<RefreshBatchContext>> use_refresh_batch(std::uint64_t batch_id, const std::string& library_id) {
  auto context = metadata_refresh_batches().use(batch_id);
  if (!context) return fail(std::string(kRefreshBatchExpired));
  // Checked after the lookup, so even a request for the wrong library renews the batch's idle
  // time.
  if (context->library_id != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  return context;
}

}  // namespace vyx::cmds
