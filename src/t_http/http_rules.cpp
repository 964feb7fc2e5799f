/*
 * Reads and writes the text of HTTP/1.1 messages, without touching a socket or keeping state
 * between calls. `parse_request_head` splits the request line and fetches two headers through
 * `header_value`; the range text it yields is in the form `parse_range` takes, which turns it into
 * inclusive byte offsets once the body's size is known. For the answer, `content_type_for` picks a
 * media type from the name and the first bytes, and `response_head` writes everything up to the
 * body.
 */
#include "t_http/http_rules.hpp"

#include <charconv>
#include <cstring>

#include "framework/frontend_assets.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts digits only, through to the end: an empty text, a sign, trailing characters or a value
// over 64 bits gives none.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Folds only ASCII letters, so the result doesn't depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// An empty body has no last byte, and `size - 1` would wrap around, so size 0 is turned away
// first.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
  if (size == 0 || !value.starts_with("bytes=")) return std::nullopt;
  std::string_view part = value.substr(6);
  // Only the first of several ranges is used: "bytes=0-99,200-299" is read as 0 to 99.
  part = trim(part.substr(0, part.find(',')));
  auto dash = part.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
  if (a.empty()) {
    auto n = number(b);
    if (!n || *n == 0) return std::nullopt;
    // The suffix form counts from the end: for 1000 bytes "-500" gives 500 to 999, and "-5000"
    // gives the whole body.
    return ByteRange{*n > size ? 0 : size - *n, size - 1};
  }
  auto s = number(a);
  if (!s || *s >= size) return std::nullopt;
  std::uint64_t e = size - 1;
  if (!b.empty()) {
    auto parsed = number(b);
    if (!parsed) return std::nullopt;
    // An end past the body is cut to the last byte: "900-2000" of 1000 bytes gives 900 to 999.
    e = std::min(*parsed, size - 1);
  }
  if (*s > e) return std::nullopt;
  return ByteRange{*s, e};
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> b) {
  std::string ext = utils::lowercase_extension(std::string(path));
  // These extensions decide before any byte is looked at; the content counts only for other names.
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  if (ext == "ogv") return "video/ogg";
  std::string_view image = cache::sniff_image_mime(b);
  if (image != "application/octet-stream") return std::string(image);
  // An ISO media file has "ftyp" at bytes 4 to 7 and its major brand at 8 to 11, hence the minimum
  // of 12 bytes. Images are sniffed first because some image formats share this box.
  if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0)
    return std::memcmp(b.data() + 8, "qt  ", 4) == 0 ? "video/quicktime" : "video/mp4";
  if (b.size() >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return "video/webm";
  if (b.size() >= 4 && std::memcmp(b.data(), "OggS", 4) == 0) return "video/ogg";
  std::string by_name = framework::mime_for_path(path);
  return by_name.empty() ? "application/octet-stream" : by_name;
}

std::string response_head(std::string_view status, const Headers& headers) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
         "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [k, v] : headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  // The blank line ends the head; the body's bytes must follow directly.
  out += "\r\n";
  return out;
}

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. The first matching header wins, and
  // one with an empty value gives an empty string, not none.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), name))
      return std::string(trim(line.substr(colon + 1)));
    // After a last line without a break this is `npos`, which ends the loop.
    at = end;
  }
  return std::nullopt;
}

RequestHead parse_request_head(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  auto token = [&line]() {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    auto end = line.find_first_of(" \t");
    std::string_view t = line.substr(0, end);
    // Moves by the token's length, not by `end`, which is `npos` when the token reaches the line's
    // end. A missing target thus comes out as an empty token.
    line.remove_prefix(t.size());
    return t;
  };
  RequestHead out;
  out.method = token();
  std::string_view target = token();
  // The query is cut off and percent escapes stay as sent: "/a%20b.jpg?x=1" gives "/a%20b.jpg".
  out.path = target.substr(0, target.find('?'));
  out.origin = header_value(head, "origin");
  out.range = header_value(head, "range");
  return out;
}

}  // namespace vyx::http
