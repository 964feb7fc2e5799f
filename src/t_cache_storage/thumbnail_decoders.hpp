// The decoders thumbnail generation calls beyond JPEG, PNG and the general image decoder: RAW,
// HEIF, JPEG XL, video frames and the header-only size reader. The program hands the real ones
// (through its thumbnail environment); an empty member answers "not available" and the file ends
// as a failure row like any decode failure. Tests hand their own to count, fail or hold decodes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::cache {

using Path = std::filesystem::path;
using MaybeBytes = std::optional<std::vector<std::uint8_t>>;

struct ThumbnailDecoders {
  // Width and height from the file's header, without decoding.
  std::function<Result<std::pair<std::uint32_t, std::uint32_t>>(const Path&)> read_image_dimensions{};
  // A RAW file's thumbnail bytes as the options ask (rendering, embedded preview, EXIF thumbnail).
  std::function<Result<MaybeBytes>(const Path&, std::uint32_t orientation, std::uint32_t size,
                                   const std::optional<image::RawDisplayOptions>&)>
      create_raw_thumbnail{};
  // LibRaw rendering of a file (TIFF thumbnails go this way first) as encoded bytes.
  std::function<Result<std::vector<std::uint8_t>>(const Path&, const image::RawDisplayOptions&, std::uint32_t size)>
      render_raw_image{};
  std::function<Result<image::Image>(const Path&)> decode_heif_rgb{};
  std::function<Result<MaybeBytes>(const Path&, std::uint32_t size)> decode_heif_fallback{};
  std::function<Result<image::Image>(const Path&)> decode_jxl_image{};
  // A frame grabbed by ffmpeg at the seek percent of the duration, scaled to the size.
  std::function<Result<MaybeBytes>(const Path&, std::optional<std::int64_t> duration,
                                   std::optional<std::uint8_t> seek_percent, std::uint32_t size)>
      extract_video_thumbnail_blocking{};

  // Every member filled: the empty ones answer "not available" (sizes: the header-only reader).
  ThumbnailDecoders completed() &&;
};

}  // namespace vyx::cache
