// Searches of raw bytes for short fixed patterns, for the metadata fallbacks that scan a photo's
// head or a whole small file: most of those bytes are compressed image data, so memchr looks for
// the pattern's first byte a vector at a time and only its hits are compared.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vyx::utils {

// The first offset at or after `from` where all of `needle` stands in `hay`; hay.size() when
// there is none (an empty needle is found at `from`).
std::size_t find_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from = 0);

}  // namespace vyx::utils
