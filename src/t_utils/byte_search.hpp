// Searches of raw bytes for short fixed patterns, for the metadata fallbacks that scan a photo's
// head or a whole small file: most of those bytes are compressed image data, so a place is
// compared whole only where the pattern's first and last bytes both stand, sixteen places at a
// time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vyx::utils {

// The first offset at or after `from` where all of `needle` stands in `hay`; hay.size() when
// there is none (an empty needle is found at `from`).
std::size_t find_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from = 0);
// The last offset where all of `needle` stands in `hay`; hay.size() when there is none or the
// needle is empty.
std::size_t find_last_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle);

}  // namespace vyx::utils
