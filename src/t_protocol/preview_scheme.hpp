// The `preview` scheme: `/<library id>/<file id>?rawPreviewMode=&rawAutoBright=&rawPairDisplay=
// &cachedOnly=true&forEditing=true&rawViewerId=&rawFullSize=true`. It answers the viewer's full
// image of a file: from memory only (cachedOnly), the editor's input (forEditing), the JPEG of a
// RAW+JPEG pair, the displayable bytes of other files, or a RAW preview. A RAW preview is made at
// most once while requests for it overlap (64 per-key locks), the last 8 stay in memory, one
// display-size and one full-size preview are made at a time in the whole process, and a viewer's
// older requests stop when it asks for another file.
//
// Parsing and the viewer registration happen on the calling thread; the rest runs as a task and
// the responder is called exactly once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "framework/scheme.hpp"
#include "t_image/raw_display.hpp"
#include "t_protocol/preview_sources.hpp"
#include "t_protocol/raw_viewer_tokens.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::rt {
class Runtime;
class AsyncSemaphore;
}  // namespace vyx::rt

namespace vyx::protocol {

inline constexpr std::string_view kPreviewFileNotFound = "file not found";
inline constexpr std::string_view kPreviewFilePathNotFound = "file path not found";
inline constexpr std::string_view kCachedPreviewNotFound = "cached preview not found";
inline constexpr std::string_view kEditablePreviewNotFound = "editable preview not found";
inline constexpr std::string_view kPreviewNotFound = "preview not found";
inline constexpr std::string_view kRawPreviewNotFound = "RAW preview not found";

struct PreviewRequestTarget {
  std::string library_id;
  std::int64_t file_id = 0;  // 0 when the last path segment is not a number
  image::RawDisplayOptions raw;
  bool cached_only = false;
  bool for_editing = false;
  bool full_size = false;
  std::optional<std::string> viewer_id;
};
PreviewRequestTarget parse_preview_request(std::string_view path, std::string_view query);

// The file's record and, with pairs preferred, its companion's, under the library lock shared.
Result<std::pair<db::AFile, std::optional<db::AFile>>> protocol_file_pair_blocking(const std::string& library_id,
                                                                                  std::int64_t file_id,
                                                                                  const image::RawDisplayOptions& raw,
                                                                                  bool cached_only,
                                                                                  const PreviewSources& sources);

void handle_preview_scheme_request(rt::Runtime& runtime, std::shared_ptr<const PreviewSources> sources,
                                   const framework::SchemeRequest& request, framework::SchemeResponder responder);
// The handler to register as `preview`, on the given runtime.
// The handler to register as `preview`, on the given runtime, with the program's sources.
framework::SchemeHandler preview_scheme_handler(rt::Runtime& runtime, std::shared_ptr<const PreviewSources> sources);

// The one-permit semaphores bounding RAW preview making: index 0 display size, 1 full size.
rt::AsyncSemaphore& raw_preview_semaphore(bool full_size);

}  // namespace vyx::protocol
