// Reading and writing TIFF numbers in the file's byte order (inside this module only).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "t_image/exif/exif_data.hpp"

namespace vyx::exif {

inline std::uint16_t load16(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                                : static_cast<std::uint16_t>(p[1] | p[0] << 8);
}

inline std::uint32_t load32(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little
             ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
             : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24);
}

inline void store16(std::vector<std::uint8_t>& out, std::uint16_t v, ByteOrder o) {
  if (o == ByteOrder::little) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  else out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}

inline void store32(std::vector<std::uint8_t>& out, std::uint32_t v, ByteOrder o) {
  if (o == ByteOrder::little)
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  else
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

inline void put32(std::uint8_t* p, std::uint32_t v, ByteOrder o) {
  std::vector<std::uint8_t> tmp;
  store32(tmp, v, o);
  std::memcpy(p, tmp.data(), 4);
}

// The width of the numbers an element of `type` is made of: a rational is two 4-byte numbers.
inline std::size_t word_size(std::uint16_t type, std::size_t element_size) {
  return (type == 5 || type == 10) ? 4 : element_size;
}

// Copies `count` elements between the file's byte order and little-endian (the same operation
// both ways: a swap of every number when the orders differ).
inline void copy_to_little_endian(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count,
                                  std::size_t size, std::uint16_t type, ByteOrder o) {
  std::uint64_t total = count * size;
  std::size_t word = word_size(type, size);
  if (o == ByteOrder::little || word == 1) {
    if (total) std::memcpy(dst, src, total);
    return;
  }
  for (std::uint64_t i = 0; i < total; i += word)
    for (std::size_t b = 0; b < word; ++b) dst[i + b] = src[i + word - 1 - b];
}

}  // namespace vyx::exif
