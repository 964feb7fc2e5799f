// The PNG preview that Affinity documents (af, afphoto, afdesign, afpub) carry after their
// header, found by the fixed header and preview-block layout, and decoded under tight limits
// (4096 × 4096 pixels, 128 MiB) since the document is outside input.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "t_image/image.hpp"

namespace vyx::cache {

// The preview bytes of a document held in memory, or none when any field does not match.
std::optional<std::vector<std::uint8_t>> find_affinity_preview_in(std::span<const std::uint8_t> document);
std::optional<std::vector<std::uint8_t>> find_affinity_preview(const std::filesystem::path& path);
// The preview as a picture; none without a preview or when it exceeds the limits.
std::optional<image::Image> extract_affinity_preview(const std::filesystem::path& path);
std::optional<image::Image> decode_affinity_preview(std::span<const std::uint8_t> png);

}  // namespace vyx::cache
