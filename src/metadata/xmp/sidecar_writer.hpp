// The sidecar writer: the library's favourite, rating, culling flag, comments, title fields and
// tags of a list of files written into their XMP sidecars. Per file: the values are read from
// the library, the one sidecar that belongs to the file is chosen (or a new file-specific name),
// the editor makes the new text, and it goes through a temporary in the same folder that
// replaces the sidecar only while nobody changed it. One failing file never stops the batch; a
// sidecar is either fully replaced or left exactly as it was. One batch runs at a time in the
// process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/atomic_write.hpp"

namespace vyx::sqlite {
class Connection;
}

namespace vyx::xmp {

struct SaveFailure {
  std::int64_t file_id = 0;  // 0 when the whole batch failed before its first file
  std::string error;
};

struct SaveBatchResult {
  std::vector<std::int64_t> saved_ids;  // in processing order
  std::vector<SaveFailure> failures;    // in processing order
};

inline constexpr std::string_view kInvalidCatalogName = "Invalid catalog filename";
inline constexpr std::string_view kMediaUnavailable = "Original media is unavailable locally";
inline constexpr std::string_view kMissingParentFolder = "Missing parent folder";
inline constexpr std::string_view kInvalidMediaName = "Invalid media filename";
inline constexpr std::string_view kSharedStemSidecar =
    "The stem-only XMP is shared by multiple files; use a file-specific sidecar before saving";
inline constexpr std::string_view kSidecarUnavailable = "Sidecar is not an available regular local file";
inline constexpr std::string_view kSidecarReadOnly = "Sidecar is read-only";
inline constexpr std::string_view kSidecarTooLarge = "XMP exceeds 16 MiB";
inline constexpr std::string_view kSidecarEncoding = "Invalid or oversized XMP text encoding";
inline constexpr std::string_view kSidecarChanged =
    "Sidecar changed externally during export; retry after reviewing it";

// Test hooks of one batch.
struct SidecarWriterHooks {
  // Called with the sidecar path once the temporary is written and before the sidecar is read
  // again for the change check (a test edits the sidecar here).
  std::function<void(const std::filesystem::path& sidecar)> before_compare;
  // The atomic write's fault hook.
  std::function<Status(platform::WriteStep)> fault;
};

SaveBatchResult write_xmp_sidecar(sqlite::Connection& c, const std::vector<std::int64_t>& file_ids,
                                  const SidecarWriterHooks& hooks = {});

// The bytes of a sidecar the writer may replace: a regular local file (no link, no
// placeholder) with a write bit, at most 16 MiB.
Result<std::string> check_sidecar_writable(const std::filesystem::path& path);

// UTF-8 text in the encoding of `original` (judged by its byte-order mark; UTF-8 without one
// when there is none), the mark written again.
std::string encode_like(std::string_view original, std::string_view utf8);

}  // namespace vyx::xmp
