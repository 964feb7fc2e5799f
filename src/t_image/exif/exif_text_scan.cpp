// The raw ASCII-entry scan of exif_gps.hpp: a linear search without directory parsing.
#include <algorithm>

#include "t_image/exif/exif_gps.hpp"
#include "t_utils/byte_search.hpp"
#include "t_utils/text.hpp"

namespace vyx::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t read_u(Bytes b, std::size_t at, std::size_t width, bool little) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Bytes are taken most significant first: 14 00 00 00 read little-endian starts at index 3 and
    // gives 20.
    std::size_t k = little ? width - 1 - i : i;
    v = v << 8 | b[at + k];
  }
  return v;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Searches for the tag followed by type 2, ASCII, in one byte order. A first hit that fails a
// check ends the pass, with no later match tried.
std::optional<std::string> scan_pass(Bytes b, std::size_t header, std::uint16_t tag, bool little) {
  std::uint8_t pattern[4];
  if (little) {
    // Tag 271 (0x010F) becomes 0F 01 02 00 here and 01 0F 00 02 in the other branch.
    pattern[0] = static_cast<std::uint8_t>(tag), pattern[1] = static_cast<std::uint8_t>(tag >> 8);
    pattern[2] = 2, pattern[3] = 0;
  } else {
    pattern[0] = static_cast<std::uint8_t>(tag >> 8), pattern[1] = static_cast<std::uint8_t>(tag);
    pattern[2] = 0, pattern[3] = 2;
  }
  if (b.size() < 12) return std::nullopt;
  std::size_t last = b.size() - 12;  // a match needs more than 11 bytes from its position
  // The first place at or before `last`: the search runs over the head of a photo, mostly image
  // data, once for each text missing.
  const Bytes starts = b.first(last + 4);
  // `starts` ends at `last + 4`, so a match begins at `last` at the latest and the 12-byte entry
  // read below stays in bounds.
  const std::size_t found_at = utils::find_byte_pattern(starts, std::string_view(reinterpret_cast<const char*>(pattern), 4));
  if (found_at == starts.size()) return std::nullopt;
  const std::optional<std::size_t> match = found_at;
  std::uint32_t count = read_u(b, *match + 4, 4, little);
  if (count < 2 || count > 255) return std::nullopt;
  // Up to 4 bytes sit in the entry at +8; longer text lies at an offset from the TIFF header. With
  // header 12 and stored offset 200 it starts at 212. The 64-bit sum cannot wrap.
  std::uint64_t at = count < 5 ? *match + 8 : std::uint64_t(header) + read_u(b, *match + 8, 4, little);
  if (at + count > b.size()) return std::nullopt;
  std::string text = utils::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data() + at), count - 1));
  std::string_view t = trim(text);
  while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  // Dropping NULs can expose more whitespace, as in "ABC \0", so the text is trimmed again.
  t = trim(t);
  if (t.empty()) return std::nullopt;
  for (unsigned char c : t)
    if (!((c >= 33 && c <= 126) || is_space(c))) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::size_t> find_tiff_header(Bytes b) {
  for (std::size_t p = 0; p + 4 <= b.size(); ++p) {
    if (b[p] == 0x49 && b[p + 1] == 0x49 && b[p + 2] == 0x2A && b[p + 3] == 0x00) return p;
    if (b[p] == 0x4D && b[p + 1] == 0x4D && b[p + 2] == 0x00 && b[p + 3] == 0x2A) return p;
  }
  return std::nullopt;
}

std::optional<std::string> scan_exif_ascii_tag(Bytes bytes, std::optional<std::size_t> header, std::uint16_t tag) {
  if (!header) return std::nullopt;
  // Both passes use the same header position, whatever byte order the header itself declares.
  if (auto t = scan_pass(bytes, *header, tag, true)) return t;
  return scan_pass(bytes, *header, tag, false);
}

}  // namespace vyx::exif
