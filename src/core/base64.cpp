/*
 * Converts between bytes and Base64 text. Encoding takes three bytes at a time and pads the last
 * group, while decoding looks up each character in a table built at compile time from the same
 * alphabet and collects bits until a byte is full.
 */
#include "core/base64.hpp"

#include <array>

namespace vyx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Stops at 64, so the string's closing NUL keeps the value -1 and is rejected.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give 8 characters, and empty
  // input gives none.
  out.resize(4 * ((in.size() + 2) / 3));
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    // Absent bytes count as zero bits: the single byte 0x4D yields the values 19 and 16, so
    // "TQ==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> base64_decode(std::string_view text) {
  static constexpr auto table = decode_table();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    std::int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0 || padding) return fail("invalid Base64 text");
    // Old bits simply shift out at the top. For "TQ" acc becomes 1232 with 12 bits, and 1232 >> 4
    // gives back 0x4D.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return fail("invalid Base64 text");  // one stray character cannot form a byte
  return out;
}

}  // namespace vyx
