// The metadata panel's details: one section ("source", "capture" or "location") of a file's
// rows, from its tags, its own XMP packets and, for "source", its sidecar (a sidecar row wins).
// The rows of a file version are cached (16 entries, 4 MiB of value text, least recently used
// first out, never an entry a request holds); one read serves every section, and concurrent
// requests for one file wait for the first read instead of reading again. `force` with a new
// `refresh_key` reads again once for a whole group of requests.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "metadata/details/requests.hpp"
#include "metadata/embedded/details_rows.hpp"

namespace vyx::metadata {

inline constexpr std::string_view kUnknownSection = "Unknown metadata section";
inline constexpr std::string_view kOriginalNotLocal = "Original is not available locally";
inline constexpr std::string_view kOriginalChanged = "Original changed while reading metadata";
inline constexpr std::string_view kDetailsSidecarTooLarge = "XMP exceeds 16 MiB size limit";
inline constexpr std::string_view kSidecarNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::size_t kDetailsCacheEntries = 16;
inline constexpr std::size_t kDetailsCacheBytes = 4 * 1024 * 1024;

struct DetailsRequest {
  std::filesystem::path path;
  std::string section;
  std::optional<std::string> refresh_key;
  bool force = false;
};

Result<DetailRows> metadata_details_blocking(const DetailsRequest& request, const RequestState& state);

// The cache as tests see it: entries in order of last use (file-version keys) and their total
// value text.
std::vector<std::string> details_cache_keys();
void clear_details_cache();

}  // namespace vyx::metadata
