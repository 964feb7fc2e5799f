// The pure rules of the media server's answers: the Range header, the content type and the head
// as written on the wire.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
// The first part of a "bytes=" value on a file of `size` bytes; none when not satisfiable.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size);

// video/* by extension (mp4, m4v, mov, webm, ogv), else from the leading bytes, else by name.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> head);

// "HTTP/1.1 {status}", the four fixed lines, the headers in order, an empty line.
std::string response_head(std::string_view status, const Headers& headers);

// The value of the first header line named `name` (ASCII case ignored), trimmed.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// What the server reads of a request head: the first two whitespace-separated tokens of the
// request line (any version, or none, is accepted), the path before "?", and the first
// Origin and Range lines.
struct RequestHead {
  std::string method;
  std::string path;
  std::optional<std::string> origin;
  std::optional<std::string> range;
};
RequestHead parse_request_head(std::string_view head);

}  // namespace vyx::http
