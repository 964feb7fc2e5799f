#include "t_utils/byte_search.hpp"

#include <cstring>

namespace vyx::utils {

std::size_t find_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from) {
  const std::size_t n = hay.size(), m = needle.size();
  if (m > n || from > n - m) return n;
  if (m == 0) return from;
  const auto first = static_cast<std::uint8_t>(needle[0]);
  const std::uint8_t* base = hay.data();
  for (std::size_t p = from; p <= n - m;) {
    const void* hit = std::memchr(base + p, first, n - m + 1 - p);
    if (!hit) return n;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (std::memcmp(base + p + 1, needle.data() + 1, m - 1) == 0) return p;
    ++p;
  }
  return n;
}

}  // namespace vyx::utils
