// Which request is a RAW viewer's newest: when the viewer moves on to another file, its older
// requests that have not started rendering stop at their next check and answer 404, so LibRaw
// works only on what the user is looking at.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace vyx::protocol {

inline constexpr std::string_view kRawPreviewSuperseded = "RAW preview superseded";

// True while the request is its viewer's newest. The request holds it until it ends.
using RawViewerToken = std::shared_ptr<std::atomic<bool>>;

// Registers a new request of the viewer: ended requests are swept from the registry, and a
// still-running older request of the same viewer is marked superseded.
RawViewerToken register_raw_viewer_request(const std::string& viewer_id);

// Fails with "RAW preview superseded" when a token is given and was cleared.
Status supersede_raw_preview(const RawViewerToken& token);

// Tests: number of viewers in the registry.
std::size_t raw_viewer_registry_size();

}  // namespace vyx::protocol
