// Random lowercase hexadecimal text from the system's random source: session tokens, page
// secrets, analytics session ids.
#pragma once
#include <cstddef>
#include <random>
#include <string>

namespace vyx::framework {

inline std::string random_hex(std::size_t length) {
  std::random_device rd;
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(length);
  while (s.size() < length) {
    unsigned value = rd();
    for (int i = 0; i < 8 && s.size() < length; ++i, value >>= 4) s.push_back(digits[value & 15]);
  }
  return s;
}

}  // namespace vyx::framework
