// The `thumb` scheme: `/<library id>/<file id>?size=&repair=&rawPreviewMode=&rawAutoBright=
// &rawPairDisplay=`. A stored thumbnail is answered at once (no permit); otherwise one is made
// under one of the 4 permits of the thumbnail semaphore. Parsing happens on the calling thread;
// the rest runs as a task, and the responder is called exactly once.
#pragma once
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_sqlite/records.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "framework/scheme.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::rt {
class Runtime;
class Permit;
}  // namespace vyx::rt

namespace vyx::protocol {

inline constexpr std::string_view kInvalidFileId = "invalid file_id";
inline constexpr std::string_view kThumbnailNotFound = "thumbnail not found";
inline constexpr std::string_view kThumbnailQueueClosed = "thumbnail queue closed";

// The options of a query string, every piece compared as raw text; the last mode piece wins.
image::RawDisplayOptions parse_raw_display_query(std::string_view query);

struct ThumbRequestTarget {
  std::string library_id;
  std::int64_t file_id = 0;
  std::uint32_t size = 512;  // 64..2048
  bool repair = false;
  image::RawDisplayOptions raw;
};
// None for a path whose file id is missing, not a number, 0 or negative, or whose library is empty.
std::optional<ThumbRequestTarget> parse_thumb_request(std::string_view path, std::string_view query);

struct ThumbAnswer {
  std::vector<std::uint8_t> bytes;
  bool no_cache = false;  // RAW files: their look depends on the display options
};

// Step A: the stored thumbnail as it is, whatever size and options it was made with; on a miss,
// the file record it read, for step B.
struct ThumbLookupStep {
  std::optional<ThumbAnswer> answer;
  std::optional<db::AFile> file;
};
Result<ThumbLookupStep> protocol_file_lookup_blocking(const std::string& library_id, std::int64_t file_id);
// Step B: stored or newly made bytes; the caller's permit is held until this returns. `known`:
// the record step A read (else it is read here).
Result<std::optional<ThumbAnswer>> protocol_thumb_blocking(const cache::ThumbnailEnv& env,
                                                           const ThumbRequestTarget& target, rt::Permit permit,
                                                           std::optional<db::AFile> known = std::nullopt);

void handle_thumbnail_scheme_request(rt::Runtime& runtime, cache::SharedThumbnailEnv env,
                                     const framework::SchemeRequest& request, framework::SchemeResponder responder);
// The handler to register as `thumb`, on the given runtime, with the program's thumbnail environment.
framework::SchemeHandler thumb_scheme_handler(rt::Runtime& runtime, cache::SharedThumbnailEnv env);

}  // namespace vyx::protocol
