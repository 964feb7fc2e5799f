/*
 * Searches the start of a file for strings shaped like content identifiers, without parsing the
 * file's format. The bytes are turned into text and split into tokens; tokens close after a known
 * marker come first in the result, and other fitting tokens from the whole text follow. The
 * results are candidates judged by shape, with the likelier ones in front.
 */
#include "t_cmds/indexing/content_identifier.hpp"

#include <algorithm>
#include <fstream>

#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace {

// The dash belongs to the set so that a UUID stays in one token.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Hex digits in groups of 8, 4, 4, 4 and 12, as in 01234567-89ab-cdef-0123-456789abcdef, which
// puts the dashes at 8, 13, 18 and 23.
bool is_uuid_form(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// The maximal runs of token characters, in order.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_token_char(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view t) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return utils::ascii_iequals(s, t); });
}

}  // namespace

// Both bounds are inclusive. A long word of plain letters passes as well, so a match shows the
// form and no more.
bool is_content_identifier(std::string_view t) {
  if (t.size() < 32 || t.size() > 64) return false;
  if (is_uuid_form(t)) return true;
  return std::all_of(t.begin(), t.end(), is_token_char);
}

std::vector<std::string> parse_content_identifier(std::span<const std::uint8_t> bytes) {
  // The tokens below are views into this string, so it has to live until they are copied into
  // `found`.
  const std::string text =
      utils::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::vector<std::string> found;
  for (std::string_view marker : {std::string_view("com.apple.quicktime.content.identifier"),
                                  std::string_view("ContentIdentifier")}) {
    // The first occurrence of each marker is used, and from its window the first token that fits.
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    // The window is cut on bytes; a character cut in half only ends the last token early.
    const std::size_t from = at + marker.size();
    const std::string_view window = std::string_view(text).substr(from, 256);
    for (std::string_view token : tokens_of(window)) {
      if (!is_content_identifier(token)) continue;
      found.emplace_back(token);
      break;
    }
  }
  for (std::string_view token : tokens_of(text)) {
    if (is_content_identifier(token) && !contains_ignoring_case(found, token)) found.emplace_back(token);
    if (token.size() > 35) {
      // An identifier can be stuck to other token characters, so each stretch of 36 is tried too.
      // A token of 40 characters gives the starts 0 to 4; one of exactly 36 gives just itself,
      // which is already in the list. Tokens over 64 are refused whole but still searched this
      // way.
      for (std::size_t k = 0; k + 36 <= token.size(); ++k) {
        std::string_view w = token.substr(k, 36);
        if (is_content_identifier(w) && !contains_ignoring_case(found, w)) found.emplace_back(w);
      }
    }
  }
  return found;
}

std::vector<std::string> read_content_identifier(const std::filesystem::path& path) {
  if (!utils::is_local_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> buf(kContentIdentifierReadLimit);
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  // A file shorter than the buffer sets the end and fail flags, which is normal here, so `bad`
  // alone is tested. `gcount` then trims the buffer to what was read.
  if (in.bad()) return {};
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return parse_content_identifier(buf);
}

}  // namespace vyx::indexing
