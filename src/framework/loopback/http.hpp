// The small HTTP/1.1 and WebSocket pieces of the loopback test host: request head parsing,
// response writing, the WebSocket handshake key and frames (RFC 6455).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vyx::framework::loopback {

struct HttpRequest {
  std::string method, target, path, query;  // path still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  std::string query_param(std::string_view name) const;
  std::string cookie(std::string_view name) const;
};

// Parses a request head (up to and including the empty line).
Result<HttpRequest> parse_request_head(std::string_view head);

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::size_t content_length);
std::string status_text(int status);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

struct WsFrame {
  bool fin = true;
  std::uint8_t opcode = 1;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong, 0 continuation
  std::string payload;
};

// Decodes one client frame from the front of `buffer` (client frames must be masked); nullopt
// when more bytes are needed. `consumed` receives the frame's length.
Result<std::optional<WsFrame>> decode_frame(std::string_view buffer, std::size_t& consumed,
                                            std::size_t max_payload = 64 * 1024 * 1024);
// Encodes one server frame (unmasked).
std::string encode_frame(std::uint8_t opcode, std::string_view payload);

}  // namespace vyx::framework::loopback
