// The TIFF-structure reader: IFD0 and the chain after it (image 0, 1, ...), with the Exif, GPS
// and interoperability sub-directories, in either byte order. It reads untrusted bytes and
// goes on after a damaged entry or directory: the result carries the fields it could read and
// one text per damage ("partial"); only when nothing at all could be read is it an error.
// Bounds: 1,024 entries per directory, 16,384 fields, 256 directories, no directory twice,
// value bytes at most twice the input (overlapping values cannot multiply memory).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_image/exif/exif_data.hpp"

namespace vyx::exif {

struct Parsed {
  ExifData data;
  std::vector<std::string> errors;  // empty for a clean block
  bool partial() const { return !errors.empty(); }
};

inline constexpr std::size_t kMaxEntriesPerDirectory = 1024;
inline constexpr std::size_t kMaxFields = 16384;
inline constexpr std::size_t kMaxDirectories = 256;

// Parses bytes that start with a classic TIFF header ("II*\0" or "MM\0*").
Result<Parsed> parse_tiff(std::span<const std::uint8_t> bytes);

}  // namespace vyx::exif
