// Fixed-width integers read from bytes in either byte order (the caller checks the bounds).
#pragma once
#include <cstdint>
#include <string_view>

namespace vyx::packets {

// Assembles an unsigned integer of up to four bytes by shifting each into place, so the result
// does not depend on the machine's own byte order; the helpers below fix the width or the order.
inline std::uint32_t read_uint(std::string_view s, std::size_t at, int width, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    std::uint32_t byte = static_cast<unsigned char>(s[at + i]);
    // Bytes 01 02 at width 2 give 0x0102 when big is set and 0x0201 otherwise.
    v |= big ? byte << ((width - 1 - i) * 8) : byte << (i * 8);
  }
  return v;
}
inline std::uint32_t be32(std::string_view s, std::size_t at) { return read_uint(s, at, 4, true); }
inline std::uint32_t le32(std::string_view s, std::size_t at) { return read_uint(s, at, 4, false); }
inline std::uint16_t u16(std::string_view s, std::size_t at, bool big) {
  return static_cast<std::uint16_t>(read_uint(s, at, 2, big));
}
inline std::uint32_t u32(std::string_view s, std::size_t at, bool big) { return read_uint(s, at, 4, big); }

}  // namespace vyx::packets
