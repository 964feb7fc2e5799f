// The Exif item of an ISO BMFF file (HEIF, AVIF) held in memory: `meta` → `iinf` names the
// item of type "Exif", `iloc` places it; the item starts with a 4-byte offset to the TIFF
// header. Only file-offset items (construction method 0) with their first extent are read.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace vyx::exif {

std::optional<std::span<const std::uint8_t>> bmff_exif(std::span<const std::uint8_t> bytes);

}  // namespace vyx::exif
