// The RAW preview cache: finished viewer previews of RAW files kept on disk in the folder
// "raw-previews" of the local cache directory, one file per key (the preview scheme names the
// file after its key), capped at 512 MiB with the oldest files going first.
//
// A cache file is one kind byte (1 embedded, 2 rendered, 3 brightened, 4 image), one flag byte
// (embedded preview asked for but unavailable: 0 or 1) and a complete JPEG from FF D8 to FF D9.
// Anything else is no entry. Files are never changed in place: a new one is written beside the
// old under a random ".tmp" name and renamed over it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/semaphore.hpp"
#include "t_image/raw_display.hpp"
#include "t_image/raw_preview/raw_previews.hpp"

namespace vyx::image {

inline constexpr std::string_view kRawPreviewFolder = "raw-previews";
inline constexpr std::uint64_t RAW_PREVIEW_CACHE_LIMIT = 536'870'912;

// Makes the preview of a RAW file for the viewer and stores it when `cache_file` is given. The
// embedded preview comes first in embedded mode; the rendering is half size within 4096 unless
// `full_size`; then the embedded preview (rendered mode), then the general image decoder.
// A rendered-mode result taken from the embedded preview is not stored, so the next request
// renders again. Storing and trimming never fail the request. The permit is released before
// this returns, on every path.
Result<RawPreview> make_raw_preview_blocking(const std::filesystem::path& source,
                                             const std::optional<std::filesystem::path>& cache_file,
                                             rt::Permit permit, const RawDisplayOptions& options, bool full_size);

// The stored preview, or none when the file is missing, unreadable or not a valid entry.
std::optional<RawPreview> read_raw_preview_cache(const std::filesystem::path& cache_file);

// The file format, both ways.
std::vector<std::uint8_t> encode_raw_preview_cache_file(const RawPreview& preview);
std::optional<RawPreview> parse_raw_preview_cache_file(std::span<const std::uint8_t> bytes);

// One file of the cache folder as trimming counts it.
struct CacheEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
};
// The next entry of the listing that is a file without extension whose metadata can be read;
// none at the end of the listing.
std::optional<CacheEntry> collect_cache_entry(std::filesystem::directory_iterator& listing);
// Deletes the oldest files (stable by listing order) until the folder's files without
// extension take at most `limit` bytes; failed deletions are skipped.
void trim_raw_preview_cache(const std::filesystem::path& folder, std::uint64_t limit = RAW_PREVIEW_CACHE_LIMIT);

}  // namespace vyx::image
