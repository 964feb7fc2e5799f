// Page and border colours: six hexadecimal digits RRGGBB after any number of leading "#".
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace vyx::montage {

using Rgba = std::array<std::uint8_t, 4>;

// Opaque colour, or "Invalid color: {}" with the text as given.
Result<Rgba> parse_color(std::string_view text);
// The two hexadecimal digits at `offset` of an already checked six-digit text.
std::uint8_t parse_montage_color(std::string_view digits, std::size_t offset);

}  // namespace vyx::montage
