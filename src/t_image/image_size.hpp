// The header-only size reader: width and height from a file's header without decoding pixels,
// through an 8 KiB buffered reader. Formats: JPEG (SOF), PNG (IHDR), GIF, BMP, WebP (VP8, VP8L,
// VP8X), TIFF IFD0 (classic and BigTIFF), HEIF and AVIF (the primary item's `ispe`, turned by
// `irot`), Radiance RGBE. Errors: "Could not decode image" (unknown or malformed), "Hit end of
// file before finding size" (cut short), or the system's read error text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "t_image/buffered_reader.hpp"

namespace vyx::image {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

Result<ImageSize> read_image_size(BufferedReader& reader);
Result<ImageSize> read_image_size(std::span<const std::uint8_t> bytes);
Result<ImageSize> read_image_size_file(const std::filesystem::path& path);

}  // namespace vyx::image
