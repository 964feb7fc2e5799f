// decode_xmp_bytes: the byte-order mark decides UTF-32 or UTF-16 (in that order, so FF FE 00 00
// is UTF-32), else the text must be UTF-8 (its mark dropped).
#include <cstdint>

#include "metadata/packets/byte_order.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/utf8.hpp"
#include "t_utils/text.hpp"

namespace vyx::packets {
namespace {

// Turns packet bytes in UTF-32, UTF-16 or UTF-8 into UTF-8 of bounded size. decode_xmp_bytes picks
// the branch, strips the mark and leaves conversion to the two helpers, which refuse a length that
// is not a whole number of units.
std::optional<std::string> utf32(std::string_view b, bool big) {
  if (b.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(b.size() / 4);
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t cp = read_uint(b, i, 4, big);
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    xmp::append_utf8(cp, out);
  }
  return out;
}

std::optional<std::string> utf16(std::string_view b, bool big) {
  if (b.size() % 2) return std::nullopt;
  std::u16string units(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(read_uint(b, 2 * i, 2, big));
  return xmp::utf16_to_utf8(units);
}

}  // namespace

std::optional<std::string> decode_xmp_bytes(std::string_view bytes) {
  if (bytes.size() > kMaxPacketBytes) return std::nullopt;
  std::optional<std::string> out;
  // The explicit length keeps the two NUL bytes in the mark; a plain literal would end after FF FE
  // and match UTF-16 as well.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) out = utf32(bytes.substr(4), false);
  else if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) out = utf32(bytes.substr(4), true);
  else if (bytes.starts_with("\xFF\xFE")) out = utf16(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF")) out = utf16(bytes.substr(2), true);
  else {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!utils::is_valid_utf8(bytes)) return std::nullopt;
    out = std::string(bytes);
  }
  // Checked again because conversion can grow the text: a two-byte UTF-16 unit may take three
  // bytes in UTF-8.
  if (out && out->size() > kMaxPacketBytes) return std::nullopt;
  return out;
}

}  // namespace vyx::packets
