// What kind of image a byte string holds, read from its leading bytes: thumbnail cache files and
// previews carry no reliable extension, so the schemes, the media server and the thumbnail store
// all ask the bytes themselves.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vyx::cache {

// "image/png", "image/jpeg", "image/gif", "image/tiff", "image/bmp", "image/webp", "image/avif",
// "image/heic", "image/heif" or "application/octet-stream".
std::string_view sniff_image_mime(std::span<const std::uint8_t> bytes);

// The thumbnail cache extension of the bytes: "jpg" only for a complete JPEG (ending FF D9),
// "png", "gif", "webp", "bmp", "avif"; none for anything else.
std::optional<std::string_view> extension_for_mime(std::span<const std::uint8_t> bytes);

// A complete JPEG or a PNG: the only thumbnail bytes ever attached to a row.
bool is_attachable_thumbnail(std::span<const std::uint8_t> bytes);

}  // namespace vyx::cache
