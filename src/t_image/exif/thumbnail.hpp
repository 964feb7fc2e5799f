// The JPEG thumbnails and previews a TIFF-structured file (TIFF, DNG, most RAW formats) or an
// EXIF block carries (IFD n's JPEGInterchangeFormat and length). Only the directories, the
// candidates' headers and the chosen image are read.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace vyx::exif {

struct ExifThumbnail {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t orientation = 1;  // 1..8
};

inline constexpr std::size_t kThumbnailDirectories = 8;
inline constexpr std::uint64_t kDirectoryChainLimit = 1048576;
inline constexpr std::uint64_t kMinEmbeddedLength = 4;
inline constexpr std::uint64_t kMaxEmbeddedLength = 67108864;
inline constexpr std::uint64_t kMaxEmbeddedPixels = 100000000;

// With a target: the smallest candidate whose long side reaches it (else the largest);
// without: the one with most pixels. None when the file has no usable embedded image; an
// error text for I/O failures, "Not a classic TIFF file" and a TIFF that cannot be parsed.
Result<std::optional<ExifThumbnail>> read_exif_thumbnail(const std::filesystem::path& path,
                                                         std::optional<std::uint32_t> target);
Result<std::optional<ExifThumbnail>> read_exif_thumbnail_default(const std::filesystem::path& path);

}  // namespace vyx::exif
