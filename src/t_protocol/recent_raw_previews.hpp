// The last 8 RAW previews made or read back, in memory, oldest first, so a viewer stepping back
// and forth or asking twice is answered without LibRaw or a disk read. An entry's key is the
// file path, the display options and the full-size flag.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "t_image/raw_display.hpp"
#include "t_protocol/preview_sources.hpp"

namespace vyx::protocol {

inline constexpr std::size_t kRecentRawPreviewLimit = 8;

struct RecentRawPreview {
  std::shared_ptr<const RawPreviewImage> preview;
  std::optional<std::filesystem::path> cache_file;
  std::string path;
  image::RawDisplayOptions options;
  bool full_size = false;
};

// The entry of this key, if any.
std::shared_ptr<const RawPreviewImage> find_recent_raw_preview(const std::string& path,
                                                              const image::RawDisplayOptions& options, bool full_size);
// Replaces an entry of the same key and drops the oldest beyond the limit. A rendered-mode
// request whose preview came from the embedded JPEG is not remembered: the next one renders again.
void remember_raw_preview(RecentRawPreview entry);
// The bytes of the newest entry for the path with these options (either size), else of the
// newest entry for the path with any options.
std::optional<Bytes> recent_raw_preview_bytes(const std::string& path, const image::RawDisplayOptions& options);

// Visits the entries newest first, under the list's lock, until `visit` answers true.
void visit_recent_raw_previews(const std::function<bool(const RecentRawPreview&)>& visit);

// Tests and benchmarks.
void clear_recent_raw_previews();
std::vector<std::string> recent_raw_preview_paths();

}  // namespace vyx::protocol
