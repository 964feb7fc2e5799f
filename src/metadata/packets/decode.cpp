// decode_xmp_bytes: the byte-order mark decides UTF-32 or UTF-16 (in that order, so FF FE 00 00
// is UTF-32), else the text must be UTF-8 (its mark dropped).
#include <cstdint>

#include "metadata/packets/packets.hpp"
#include "t_utils/text.hpp"

namespace vyx::packets {
namespace {

void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::uint32_t unit(std::string_view b, std::size_t at, int width, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    std::uint32_t byte = static_cast<unsigned char>(b[at + i]);
    v |= big ? byte << ((width - 1 - i) * 8) : byte << (i * 8);
  }
  return v;
}

std::optional<std::string> utf32(std::string_view b, bool big) {
  if (b.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(b.size() / 4);
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t cp = unit(b, i, 4, big);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    append_utf8(cp, out);
  }
  return out;
}

std::optional<std::string> utf16(std::string_view b, bool big) {
  if (b.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(b.size() / 2);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t u = unit(b, i, 2, big);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > b.size()) return std::nullopt;
      std::uint32_t lo = unit(b, i + 2, 2, big);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      append_utf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(u, out);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_xmp_bytes(std::string_view bytes) {
  if (bytes.size() > kMaxPacketBytes) return std::nullopt;
  std::optional<std::string> out;
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) out = utf32(bytes.substr(4), false);
  else if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) out = utf32(bytes.substr(4), true);
  else if (bytes.starts_with("\xFF\xFE")) out = utf16(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF")) out = utf16(bytes.substr(2), true);
  else {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!utils::is_valid_utf8(bytes)) return std::nullopt;
    out = std::string(bytes);
  }
  if (out && out->size() > kMaxPacketBytes) return std::nullopt;
  return out;
}

}  // namespace vyx::packets
