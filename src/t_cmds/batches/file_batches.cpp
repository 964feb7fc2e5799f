#include "t_cmds/batches/file_batches.hpp"

namespace vyx::cmds {

TransferBatches& file_transfer_batches() {
  static TransferBatches registry(kMaxTransferBatches, std::string(kTooManyTransferBatches));
  return registry;
}

RefreshBatches& metadata_refresh_batches() {
  static RefreshBatches registry(kMaxRefreshBatches, std::string(kTooManyRefreshBatches));
  return registry;
}

}  // namespace vyx::cmds
