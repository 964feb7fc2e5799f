// Where the EXIF block of a file held in memory lies: a JPEG APP1 "Exif\0\0" segment, a PNG
// eXIf chunk, a WebP EXIF chunk, the Exif item of an ISO BMFF file (HEIF, AVIF), or the whole
// of a TIFF file. Only the bytes given are looked at; a block that starts beyond them is not
// found.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "t_image/exif/tiff_reader.hpp"

namespace vyx::exif {

// The TIFF-structured bytes of the container's EXIF block, or none.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> bytes);

// find_exif_block, then parse_tiff; "No EXIF block found" when there is none.
Result<Parsed> parse_container(std::span<const std::uint8_t> bytes);

// The "Exif\0\0" identifier that precedes a TIFF block in JPEG APP1 segments (and sometimes in
// PNG and WebP chunks).
inline constexpr std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace vyx::exif
