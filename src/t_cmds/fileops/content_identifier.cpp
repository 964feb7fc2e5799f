#include "t_cmds/fileops/content_identifier.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <unordered_set>

#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

// Letters, digits, '-' and '_', looked up: a photo's head is scanned byte by byte.
constexpr std::array<bool, 256> kContentIdTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  return t;
}();

bool is_token_char(char c) { return kContentIdTokenChars[static_cast<unsigned char>(c)]; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_uuid_form(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// Calls `on_token` with each maximal run of token characters, in order, until it answers false.
// Token characters are ASCII and a lossy UTF-8 reading keeps every ASCII byte where it was, so
// the runs of raw bytes are those of their text reading: no copy of the bytes is needed.
template <class OnToken>
void content_id_runs(std::string_view text, OnToken&& on_token) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_token_char(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    if (i > start && !on_token(text.substr(start, i - start))) return;
  }
}

// The same for the runs of 32 characters or more, the only ones the scan of all the bytes can
// use (an identifier has 32 to 64, and only longer runs are searched inside): every 32nd byte
// is looked at, and a run is widened only where that byte is a token character.
template <class OnToken>
void content_id_long_runs(std::string_view text, OnToken&& on_token) {
  constexpr std::size_t kShortest = 32;
  std::size_t probe = kShortest - 1;
  while (probe < text.size()) {
    if (!is_token_char(text[probe])) {
      probe += kShortest;
      continue;
    }
    std::size_t start = probe, end = probe + 1;
    while (start > 0 && is_token_char(text[start - 1])) --start;
    while (end < text.size() && is_token_char(text[end])) ++end;
    if (end - start >= kShortest) on_token(text.substr(start, end - start));
    probe = end + kShortest;
  }
}

}  // namespace

bool is_content_identifier(std::string_view t) {
  if (t.size() < 32 || t.size() > 64) return false;
  if (is_uuid_form(t)) return true;
  return std::all_of(t.begin(), t.end(), is_token_char);
}

std::vector<std::string> parse_content_identifier(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> found;
  for (std::string_view marker : {std::string_view("com.apple.quicktime.content.identifier"),
                                  std::string_view("ContentIdentifier")}) {
    const std::size_t at = raw.find(marker);
    if (at == std::string_view::npos) continue;
    // The window is 256 bytes of the text reading, where a malformed sequence reads as U+FFFD
    // (three bytes); a sequence is at most four bytes, so four more raw bytes give the same cut.
    // A character cut in half only ends the last token early.
    const std::string window = utils::utf8_lossy(raw.substr(at + marker.size(), 256 + 4)).substr(0, 256);
    content_id_runs(window, [&](std::string_view token) {
      if (!is_content_identifier(token)) return true;
      found.emplace_back(token);
      return false;
    });
  }
  // Every further identifier once, compared in ASCII lower case through a hash set. Inside a
  // longer run only windows in UUID form count: any 36 letters would make a run of two million
  // letters two million identifiers.
  std::unordered_set<std::string> seen;
  for (const auto& f : found) seen.insert(utils::ascii_lower(f));
  auto add = [&](std::string_view t) {
    if (found.size() < kMaxContentIdentifiers && seen.insert(utils::ascii_lower(t)).second) found.emplace_back(t);
  };
  content_id_long_runs(raw, [&](std::string_view token) {
    if (found.size() >= kMaxContentIdentifiers) return;
    if (is_content_identifier(token)) add(token);
    if (token.size() <= 35) return;
    for (std::size_t k = 0; k + 36 <= token.size() && found.size() < kMaxContentIdentifiers; ++k)
      if (token[k + 8] == '-' && is_uuid_form(token.substr(k, 36))) add(token.substr(k, 36));
  });
  return found;
}

std::vector<std::string> read_content_identifier(const std::filesystem::path& path) {
  if (!utils::is_local_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> buf(kContentIdentifierReadLimit);
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  if (in.bad()) return {};
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return parse_content_identifier(buf);
}

}  // namespace vyx::fileops
