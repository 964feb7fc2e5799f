// Names of thumbnails. A thumbnail key is the BLAKE3 digest of everything that decides what a
// thumbnail looks like (library, file, size, orientation, the source's modification second and,
// for RAW files shown with display options, the variant and the pair partner), so a changed
// input gives a new key and a stale thumbnail is never served under a current one.
//
// Also here: the identity texts the failure cache compares (change stamps, source keys, job
// keys), the file-time helpers, and where a keyed thumbnail lives:
//   <thumbnail root>/<library key>/<album id>/<first two key characters>/<key>.<ext>
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::cache {

using image::RawDisplayOptions;
struct MetadataSeams;

// Readers probe in this order; a writer removes the other five after writing one.
inline constexpr std::array<std::string_view, 6> THUMBNAIL_CACHE_EXTENSIONS = {"jpg", "png", "gif",
                                                                               "webp", "bmp", "avif"};
inline constexpr std::string_view kInvalidCacheKey = "Invalid thumbnail cache key";

// The current library's id, "default" when it cannot be read.
std::string get_current_library_key();

// The pair partner a RAW file is shown through, as far as its thumbnail key hashes it.
struct RawPairPartner {
  std::int64_t id = 0;
  std::optional<std::string> path;
};

// The partner of `file_id` in the current library when `raw` prefers pairs, else none.
std::optional<RawPairPartner> raw_pair_partner_of(std::int64_t file_id, const std::optional<RawDisplayOptions>& raw);

// `raw` is given only when display options apply (the caller passed some and the file is RAW);
// `partner` is the RAW's pair partner when the options prefer pairs (raw_pair_partner_of).
std::string build_thumbnail_key(std::string_view library_key, std::int64_t file_id, std::uint32_t size,
                                std::optional<std::int64_t> mtime_secs, std::int32_t orientation,
                                const std::optional<RawDisplayOptions>& raw,
                                const std::optional<RawPairPartner>& partner);
// The same, the partner looked up in the current library.
std::string build_thumbnail_key(std::string_view library_key, std::int64_t file_id, std::uint32_t size,
                                std::optional<std::int64_t> mtime_secs, std::int32_t orientation,
                                const std::optional<RawDisplayOptions>& raw);

// Keys built so far in this process (tests count them).
std::uint64_t thumbnail_keys_built();

// One file in its current state rendered one way: its change stamp and the key its thumbnail
// has now, with the modification second the key was built from. The library key is the current
// id (empty when unreadable); options count only for RAW paths.
struct ThumbnailSource {
  std::string stamp;
  std::string key;
  std::optional<std::int64_t> mtime_secs;
  // The source key the failure cache compares: stamp ":" key.
  std::string text() const { return stamp + ":" + key; }
};
ThumbnailSource read_thumbnail_source(std::int64_t file_id, const std::filesystem::path& path, std::uint32_t size,
                                      std::int32_t orientation, const std::optional<RawDisplayOptions>& raw);
std::string compute_file_thumbnail_key(std::int64_t file_id, const std::filesystem::path& path, std::uint32_t size,
                                       std::int32_t orientation, const std::optional<RawDisplayOptions>& raw);

// Path, size and modification time of a file, or a mark that they could not be read.
std::string make_file_change_stamp(const std::filesystem::path& path);
// The file's stamp and its XMP sidecar's (when sidecar import is on and one exists).
std::string source_change_stamps(const std::filesystem::path& path, const MetadataSeams& metadata);

// "{kind}:{current library id or empty}:{file id}"; kind "thumbnail" or "metadata".
std::string build_job_key(std::string_view kind, std::int64_t file_id);

// Whole seconds of the last write; none when unreadable or before 1970.
std::optional<std::int64_t> read_file_mtime_secs(const std::filesystem::path& path);
// (size, modification time in milliseconds since 1970), for the RAW preview cache key.
Result<std::pair<std::uint64_t, std::uint64_t>> read_file_size_and_mtime(const std::filesystem::path& path);

Result<std::filesystem::path> build_thumbnail_cache_path(std::string_view library_key, std::int64_t album_id,
                                                         std::string_view key, std::string_view ext);

}  // namespace vyx::cache
