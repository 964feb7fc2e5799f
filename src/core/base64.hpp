// Standard Base64 (RFC 4648 alphabet, with padding): thumbnails and face crops sent to the
// interface as text, update signatures read from it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Padding optional; line breaks and blanks skipped; fails with "invalid Base64 text" on any
// other character outside the alphabet.
Result<std::string> base64_decode(std::string_view text);

}  // namespace vyx
