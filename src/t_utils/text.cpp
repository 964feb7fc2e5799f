/*
 * Validates, repairs, lower-cases, compares and trims UTF-8 text. One sequence decoder serves both
 * the validity test and the lossy conversion, so the two agree on what is invalid. The lossy
 * conversion in turn feeds the path text and the Unicode lower-casing.
 */
#include "t_utils/text.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>

namespace vyx::utils {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; `consumed` is then the
// length of its maximal invalid prefix (at least 1), as the Unicode substitution rule wants.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  // These bounds apply to the second byte only. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // Counts the bytes that still formed a possible sequence. For E2 82 41 it ends at 2, so the
    // lossy conversion writes one U+FFFD and then keeps the "A".
    consumed = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0, consumed; i < s.size();) {
    // Runs of ASCII, eight bytes at a time: most metadata text is ASCII.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the block. The decoder below then takes
      // one character, and the fast loop tries again from there.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    std::size_t n = utf8_seq(s, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, consumed; i < s.size();) {
    std::size_t n = utf8_seq(s, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `consumed` is at least 1, so the loop always moves forward.
      i += consumed;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string unicode_lower(std::string_view s) {
  // GLib's case conversion expects valid UTF-8, so the text is repaired first.
  std::string valid = utf8_lossy(s);
  gchar* low = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(low);
  g_free(low);
  return out;
}

// Bytes of 0x80 and above are left alone, so multi-byte characters stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap around for a suffix longer than
  // the text.
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  auto is_space_at = [&](std::size_t pos, std::size_t& len) {
    // ASCII white space, then the Unicode White_Space characters beyond it.
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      len = 1;
      return true;
    }
    if (c < 0x80) return false;
    const gchar* p = s.data() + pos;
    gunichar u = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - pos));
    // Invalid or cut-off sequences are not white space, so trimming stops at them.
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return false;
    len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
  };
  std::size_t b = 0, len = 0;
  while (b < s.size() && is_space_at(b, len)) b += len;
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The character found must end exactly at `e`. In "a", space, stray byte 0x80, stepping back
    // lands on the space, whose length 1 does not reach the end, so nothing is cut.
    if (!is_space_at(start, len) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace vyx::utils
