// The bytes of one file's thumbnail and the row describing them, by media type: RAW (or its pair
// partner), small web images used as they are, HEIF, every other image through the image
// thumbnail, and a video frame. A failure is a row with error code 1, never an error text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_cache_storage/thumbnail_store.hpp"

namespace vyx::cache {

struct ThumbnailRequest {
  std::int64_t file_id = 0;
  std::filesystem::path path;
  std::int64_t file_type = 0;  // 1 image, 2 video, 3 RAW
  std::uint32_t orientation = 1;
  std::uint32_t size = 512;
  std::optional<RawDisplayOptions> raw;
  bool regenerate = false;
  std::optional<std::int64_t> duration;
  std::optional<std::uint8_t> seek_percent;
  bool jpeg_only = false;
  // The source as generation read it before making the bytes: the row is named by its key and
  // modification second instead of hashing the file's state once more.
  std::optional<ThumbnailSource> source;
};

// The row (error code 0 with bytes, or 1), or the stored row for a file that is not on local disk.
// `decoders` are completed (thumbnail_decoders.hpp). `on_scaled_decode` is told the size a JPEG
// was decoded at (tests).
Result<std::optional<AThumb>> generate_thumbnail_bytes(
    const ThumbnailRequest& request, std::string_view library_key, const ThumbnailDecoders& decoders,
    const std::function<void(std::uint32_t width, std::uint32_t height)>& on_scaled_decode = {});

// The general image thumbnail of a file: bytes, none (an Affinity document without preview, a
// caught crash), or the last failure's text. It decodes JPEG XL, renders TIFF and grabs video
// frames through `decoders` (completed).
Result<std::optional<Bytes>> create_image_thumbnail(const std::filesystem::path& path, std::uint32_t orientation,
                                                    std::uint32_t size, bool jpeg_only,
                                                    const ThumbnailDecoders& decoders);

}  // namespace vyx::cache
