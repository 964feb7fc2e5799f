// The blocking body of refresh_selected_file_info: one file refreshed for the library the
// interface shows, under the shared library lock, with the batch's shared sidecar index
// installed in the thread's lookup slot for exactly the duration of the call, so that a
// selection refreshed file by file reads each folder's sidecars once.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"

namespace vyx::cmds {

inline constexpr std::uint32_t kMinRefreshThumbnail = 64, kMaxRefreshThumbnail = 2048;

// The per-file refresh (metadata read again, thumbnail made at `size`).
using PerFileRefresh = std::function<Result<std::optional<indexing::FileRefreshResult>>(
    std::int64_t file_id, std::uint32_t size, const std::optional<RawDisplayOptions>& raw)>;

// "Library changed" when the request's library is not the current one or not its batch's;
// "Metadata refresh batch expired" for a batch that is gone; else the refresh's outcome.
Result<std::optional<indexing::FileRefreshResult>> refresh_file_info_blocking(const indexing::RefreshRequest& request,
                                                                             const PerFileRefresh& refresh);

}  // namespace vyx::cmds
