// The two batch registries of the file commands:
//   - file transfer batches (moves and copies; at most 32 open), whose transfers share one
//     sidecar directory cache;
//   - metadata refresh batches (at most 16 open), bound to the library they were opened for,
//     whose refreshes share one XMP sidecar directory index.
// An operation of a batch that fails empties the batch's cache, so that the next one reads the
// folders again.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "metadata/files/sidecars.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/batches/batch_registry.hpp"

namespace vyx::cmds {

inline constexpr std::string_view kTooManyTransferBatches = "Too many active file transfer batches";
inline constexpr std::string_view kTransferBatchEnded = "File transfer batch has ended";
inline constexpr std::string_view kTooManyRefreshBatches = "Too many metadata refresh batches";
inline constexpr std::string_view kRefreshBatchExpired = "Metadata refresh batch expired";
inline constexpr std::size_t kMaxTransferBatches = 32;
inline constexpr std::size_t kMaxRefreshBatches = 16;

struct TransferBatchContext {
  std::mutex mutex;              // held by the transfer that uses the cache
  fileops::DirIndexCache cache;  // the folders' indexes the batch's transfers share
};

struct RefreshBatchContext {
  explicit RefreshBatchContext(std::string library) : library_id(std::move(library)) {}
  const std::string library_id;
  std::mutex mutex;  // held by the refresh that uses the index
  // The batch's XMP sidecar index, shared by its refreshes: installed in the refreshing
  // thread's sidecar-lookup slot for each file.
  sidecars::XmpThreadState sidecar_index = std::make_shared<sidecars::SharedBatchIndex>();
};

using TransferBatches = BatchRegistry<TransferBatchContext>;
using RefreshBatches = BatchRegistry<RefreshBatchContext>;

// The process-wide registries.
TransferBatches& file_transfer_batches();
RefreshBatches& metadata_refresh_batches();

// The context a transfer naming `batch_id` works with, its last use set to now;
// "File transfer batch has ended" when the batch is gone.
Result<std::shared_ptr<TransferBatchContext>> use_transfer_batch(std::uint64_t batch_id);
// The same for a refresh of `library_id`: "Metadata refresh batch expired" when the batch is
// gone, "Library changed" when it was opened for another library.
Result<std::shared_ptr<RefreshBatchContext>> use_refresh_batch(std::uint64_t batch_id, const std::string& library_id);

}  // namespace vyx::cmds
