/*
 * Runs one file's refresh with the library checked and the sidecar state installed around the
 * call. The library lock is taken before the current id is read and held until the refresh
 * returns, so the check and the work fall under the same hold.
 */
#include "t_cmds/batches/refresh_body.hpp"

#include <algorithm>
#include <shared_mutex>

#include "metadata/files/sidecars.hpp"
#include "t_cmds/batches/file_batches.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cmds {

Result<std::optional<indexing::FileRefreshResult>> refresh_file_info_blocking(const indexing::RefreshRequest& request,
                                                                             const PerFileRefresh& refresh) {
  std::shared_lock hold(config::library_lock());
  VYX_TRY(std::string current, config::load_current_library_id());
  if (current != request.library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  // Stays empty for a request without a batch, and is installed all the same.
  sidecars::XmpThreadState shared;
  if (request.batch_id) {
    VYX_TRY(auto batch, use_refresh_batch(*request.batch_id, request.library_id));
    shared = batch->sidecar_index;
  }
  // Put back on every exit, failures included: the blocking thread serves other work next.
  sidecars::ScopedXmpThreadState scoped(std::move(shared));
  // A request for 0 becomes 64 and one for 5000 becomes 2048.
  const std::uint32_t size = std::clamp(request.thumbnail_size, kMinRefreshThumbnail, kMaxRefreshThumbnail);
  return refresh(request.file_id, size, request.raw_options);
}

}  // namespace vyx::cmds
