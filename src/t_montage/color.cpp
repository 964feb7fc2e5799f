#include "t_montage/color.hpp"

namespace vyx::montage {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint8_t parse_montage_color(std::string_view digits, std::size_t offset) {
  return static_cast<std::uint8_t>(hex_value(digits[offset]) * 16 + hex_value(digits[offset + 1]));
}

Result<Rgba> parse_color(std::string_view text) {
  std::string_view digits = text.substr(std::min(text.find_first_not_of('#'), text.size()));
  // Bytes, not characters: a non-ASCII letter is never a digit, so it fails here too.
  bool valid = digits.size() == 6;
  for (char c : digits) valid = valid && hex_value(c) >= 0;
  if (!valid) return failf("Invalid color: {}", text);
  return Rgba{parse_montage_color(digits, 0), parse_montage_color(digits, 2), parse_montage_color(digits, 4), 255};
}

}  // namespace vyx::montage
