// HEIF/HEIC photos: the primary image through libheif (with the file's own rotation, mirroring
// and crop applied, so no EXIF orientation follows), as 8-bit RGB; the preview and thumbnail
// fallbacks when libheif fails; the extension tests of the HEIF and JPEG families.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "t_image/heif_support.hpp"  // ensure_heif_initialized, format_heif_error
#include "t_image/image.hpp"

namespace vyx::heif {

using Bytes = std::vector<std::uint8_t>;

// A file's primary image opened through libheif, not yet decoded; the sides are after the
// file's own transformations. Errors: "Invalid file path", "Failed to allocate heif context",
// libheif's error through format_heif_error, "libheif returned empty dimensions".
struct HeifPrimary {
  std::shared_ptr<void> owner;  // keeps libheif's context and handle alive
  void* handle = nullptr;       // heif_image_handle*
  std::uint32_t width = 0, height = 0;
  bool alpha = false;
};
Result<HeifPrimary> open_heif_primary(const std::filesystem::path& path);

// The primary image as tightly packed 8-bit RGB (alpha dropped, colours kept as stored).
// Errors: "Invalid file path", "Failed to allocate heif context", libheif's error through
// format_heif_error, "Image too large: {w}x{h}", "libheif returned empty dimensions",
// "libheif returned empty plane", "libheif returned invalid stride".
Result<image::Image> decode_heif_rgb(const std::filesystem::path& path);

// What the fallbacks need of the thumbnail and video modules (the program's own by default;
// tests hand theirs).
struct HeifFallbackServices {
  // The picture turned upright, resized to fit `size` and encoded as JPEG.
  std::function<Result<Bytes>(const image::Image&, std::uint32_t orientation, std::uint32_t size)> resize_and_encode;
  // A frame grabbed by ffmpeg, fitted to `size`; none when ffmpeg gives nothing.
  std::function<std::optional<Bytes>(const std::filesystem::path&, std::uint32_t size)> video_frame;
  // The file's EXIF orientation (1 when unknown).
  std::function<std::uint32_t(const std::filesystem::path&)> exif_orientation;
};
// The program's own: the thumbnail encoder, ffmpeg's frame grab, the EXIF reader.
HeifFallbackServices default_heif_fallback_services();

// JPEG bytes of at most 4096 pixels a side; on a libheif failure the fallback's answer.
Result<std::optional<Bytes>> decode_heif_for_preview(
    const std::filesystem::path& path, const HeifFallbackServices& services = default_heif_fallback_services());
// The general image decoder, else a frame through ffmpeg; none when neither gives a picture.
Result<std::optional<Bytes>> decode_heif_fallback(
    const std::filesystem::path& path, std::uint32_t size,
    const HeifFallbackServices& services = default_heif_fallback_services());

bool is_heif_extension(const std::filesystem::path& path);  // heic, heif, hif (any case)
bool is_jpeg_extension(const std::filesystem::path& path);  // jpg, jpeg, jpe, jfif (any case)

}  // namespace vyx::heif
