// The Exif item of an ISO BMFF file (HEIF, AVIF) held in memory, found with the image module's
// box walker: the item of type "Exif" placed by `iloc` (in the file or in `idat`); the item
// starts with a 4-byte offset to the TIFF header. Only the first extent is read.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace vyx::exif {

std::optional<std::span<const std::uint8_t>> bmff_exif(std::span<const std::uint8_t> bytes);

}  // namespace vyx::exif
