// The cheap EXIF readers run before (or instead of) decoding pixels: the EXIF block of a file
// or of bytes, and the orientation with a raw byte scan as fallback. They never fail: absence,
// unreadable files and damaged blocks give none (orientation 1). Cloud placeholders are never
// opened. Only a prefix of the file is read (128 KiB), or the JPEG segments up to the EXIF one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "t_image/exif/exif_data.hpp"

namespace vyx::exif {

inline constexpr std::size_t kExifPrefixBytes = 131072;

// Raw TIFF bytes parsed in continue-on-error mode: a partial result's fields are taken and its
// errors dropped; any other error is returned.
Result<ExifData> parse_exif_lenient(std::span<const std::uint8_t> tiff);

// The EXIF of a file: the JPEG marker walk to the first parsable APP1 "Exif\0\0" segment, else
// `parse_exif_from_bytes` of the first 128 KiB.
std::optional<ExifData> read_file_exif(const std::filesystem::path& path);

// The EXIF of bytes: as a container, else after the first "Exif\0\0", else from the first
// little-endian, then the first big-endian TIFF signature.
std::optional<ExifData> parse_exif_from_bytes(std::span<const std::uint8_t> bytes);

// A raw search for an Orientation entry (tag 0x0112, SHORT, count 1), little-endian first;
// 1..8 or none.
std::optional<std::uint32_t> scan_orientation_tag(std::span<const std::uint8_t> bytes);

// Tag 274 of the primary image of the file's first 128 KiB (no range check), else the scan,
// else 1.
std::uint32_t read_exif_orientation(const std::filesystem::path& path);

// The orientation field of the primary image: tag 274 of IFD0, else the first tag-274 field
// of any directory of the primary image; none when missing or not an unsigned number.
std::optional<std::uint32_t> primary_orientation(const ExifData& exif);

}  // namespace vyx::exif
