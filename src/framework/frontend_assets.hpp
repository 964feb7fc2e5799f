// The embedded front end: a read-only table of the files of the built interface, each one Brotli
// stream, keyed by absolute URL path ("/index.html", "/assets/index-1a2b3c.js"). The table is
// generated at build time; `embedded_frontend()` is the program's table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::framework {

struct FrontendAsset {
  std::string_view key;                 // absolute URL path
  std::span<const std::uint8_t> data;   // Brotli-compressed bytes
};

struct FrontendAssets {
  std::span<const FrontendAsset> entries;
  const FrontendAsset* find(std::string_view key) const;
};

// The table compiled into this executable (the built front end, or the built-in page).
const FrontendAssets& embedded_frontend();

struct ServedAsset {
  std::string key;                 // the table key that answered
  std::string mime;
  std::vector<std::uint8_t> body;  // decompressed
};

// Answers an app-origin request path: a trailing "/" dropped and the path percent-decoded, an
// empty path meaning "index.html"; then the path itself, the path + ".html", the path +
// "/index.html", and finally "/index.html". Nothing at all only when the table has no index.
Result<ServedAsset> lookup_asset(const FrontendAssets& assets, std::string_view request_path);

// MIME type from a file name's extension ("application/octet-stream" when unknown).
std::string mime_for_path(std::string_view path);

// Decompresses one Brotli stream.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace vyx::framework
