/*
 * Takes HTTP requests apart and builds responses and WebSocket frames purely on strings; no socket
 * is touched here. A caller collects bytes until the head is complete, hands it to
 * parse_request_head, and looks up headers, query values and cookies on the result. After the
 * upgrade it feeds its buffer to decode_frame again and again, removing `consumed` bytes after
 * each frame. Malformed input comes back as a failed Result, while an incomplete frame is an empty
 * optional.
 */
#include "framework/loopback/http.hpp"

#include <openssl/sha.h>
#include <strings.h>

#include <fmt/format.h>

#include "framework/plugins/minisign.hpp"
#include "framework/scheme.hpp"

namespace vyx::framework::loopback {

// The sizes are compared first, so strncasecmp never reads past either name. With repeated headers
// the first one wins.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return {};
}

// Only the value is percent-decoded; the name is compared as it stands in the query. In `a=1&b`,
// asking for `b` gives an empty string, the same as for an absent name.
std::string HttpRequest::query_param(std::string_view name) const {
  std::string_view q(query);
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

// Pairs are separated by `;` with optional spaces, which are skipped. The value is returned as
// sent, without decoding, and a piece without `=` is passed over.
std::string HttpRequest::cookie(std::string_view name) const {
  std::string all = header("Cookie");
  std::string_view c(all);
  while (!c.empty()) {
    while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
    auto semi = c.find(';');
    std::string_view pair = c.substr(0, semi);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    c.remove_prefix(semi + 1);
  }
  return {};
}

Result<HttpRequest> parse_request_head(std::string_view head) {
  HttpRequest r;
  auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return fail("bad request line");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  // The last space is used, so the target is whatever lies between method and protocol. `GET
  // /x?y=1 HTTP/1.1` gives target `/x?y=1`, path `/x` and query `y=1`.
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return fail("bad request line");
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return fail("unsupported protocol");
  if (r.target.empty() || r.target.front() != '/') return fail("bad request target");
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    // An empty line (end == pos) closes the head.
    if (end == std::string_view::npos || end == pos) break;
    std::string_view h = head.substr(pos, end - pos);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return fail("bad header");
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    pos = end + 2;
  }
  return r;
}

std::string status_text(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::size_t content_length) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, status_text(status));
  for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
  // These two headers are added here, so callers must leave them out of `headers`. The connection
  // serves one response and is then closed.
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", content_length);
  return out;
}

std::string websocket_accept(std::string_view key) {
  // RFC 6455 fixes this text; with another one the browser rejects the handshake. The raw digest
  // bytes are encoded, not their hex form.
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// An empty optional means more bytes are needed and leaves `consumed` untouched. Bytes 0x81 0x85
// announce a final text frame of 5 masked bytes, so 2 + 4 + 5 = 11 bytes must be present.
Result<std::optional<WsFrame>> decode_frame(std::string_view b, std::size_t& consumed, std::size_t max_payload) {
  if (b.size() < 2) return std::optional<WsFrame>();
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
  WsFrame f;
  f.fin = byte(0) & 0x80;
  f.opcode = byte(0) & 0x0f;
  bool masked = byte(1) & 0x80;
  if (!masked) return fail("client frames must be masked");
  std::uint64_t len = byte(1) & 0x7f;
  std::size_t pos = 2;
  if (len == 126) {
    if (b.size() < 4) return std::optional<WsFrame>();
    len = (std::uint64_t(byte(2)) << 8) | byte(3);
    pos = 4;
  } else if (len == 127) {
    if (b.size() < 10) return std::optional<WsFrame>();
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | byte(2 + i);
    pos = 10;
  }
  // Checked before waiting for the payload, so an oversized frame fails on its header alone and
  // the sum below stays small.
  if (len > max_payload) return fail("frame too large");
  if (b.size() < pos + 4 + len) return std::optional<WsFrame>();
  const char* mask = b.data() + pos;
  pos += 4;
  f.payload.resize(len);
  for (std::uint64_t i = 0; i < len; ++i) f.payload[i] = static_cast<char>(b[pos + i] ^ mask[i % 4]);
  consumed = pos + len;
  return std::optional<WsFrame>(std::move(f));
}

// The high bit marks each frame as final, so a message is never split. Lengths are big-endian: 300
// bytes are written as 126, 0x01, 0x2c.
std::string encode_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    out.push_back(126);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((std::uint64_t(n) >> (8 * i)) & 0xff));
  }
  out.append(payload);
  return out;
}

}  // namespace vyx::framework::loopback
